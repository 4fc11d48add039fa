#pragma once
// One running Ondrel per user: two instances would both rewrite the same store
// files from their own copies in memory, and the last one to close would throw
// away what the other had recorded. The lock is an flock on a file in the data
// directory; the kernel drops it when the process ends, however it ends, so a
// crash never leaves a stale lock behind.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json_files.hpp"

namespace ondrel {

inline constexpr std::string_view LOCK_FILE_NAME = "ondrel.lock";

// ~/.local/share/ondrel/ondrel.lock for the given paths.
std::filesystem::path lock_file_path(const DataPaths& paths);

class InstanceLock {
  public:
    enum class Status {
        held,            // this process holds the lock until the object is destroyed
        held_elsewhere,  // another process holds it: Ondrel is already running
        failed,          // the lock file could not be opened or locked; see failure()
    };

    // Tries once and never waits. Creates the file (mode 0600) when it is
    // missing; its directory must exist.
    explicit InstanceLock(const std::filesystem::path& path);
    // Releases the lock. The file stays: removing it while a starting instance
    // has it open would let that one and the next each lock a different file.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Status status() const { return status_; }
    // For Status::failed: the path and the system's reason.
    const std::string& failure() const { return failure_; }

  private:
    int fd_ = -1;
    Status status_ = Status::failed;
    std::string failure_;
};

}  // namespace ondrel
