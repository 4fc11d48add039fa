#pragma once
// Where a scan reads the socket table from: the kernel itself over netlink,
// or the output of `ss` or `netstat`. The scanner chooses one per scan.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "os/command.hpp"

namespace ondrel {

// One reading of the socket table.
struct ScanResult {
    std::vector<ConnectionRecord> records;
    // Why the table could not be read ("ss -H -tupan exited with status 1"),
    // or empty. A command that failed but still printed socket lines gave a
    // reading: those lines are the table as far as it could see.
    std::string failure;
    // The records past the most a reading keeps (MOST_SCAN_RECORDS).
    std::size_t left_out = 0;

    bool failed() const { return !failure.empty(); }
};

// The most records one reading keeps: of a longer table (a machine flooded
// with sockets) the first ones are kept, so that what a scan costs the store
// stays bounded.
inline constexpr std::size_t MOST_SCAN_RECORDS = 200'000;

// Whether a record a source built stays in the reading; it may change the
// record (the router's sockets are shown as its own). `owner` is the account
// that owns the socket, where the source names it.
using KeepRecord = std::function<bool(ConnectionRecord& record, std::optional<uid_t> owner)>;

class SocketSource {
  public:
    virtual ~SocketSource() = default;

    // Reads the table once, every socket into a record handed to `keep`, in
    // the source's order; the records kept are the reading. A source that
    // runs a command gives it up past `limit`.
    virtual ScanResult read(const KeepRecord& keep, const CommandLimit& limit) const = 0;

    // Whether `read` names each socket's owner account: where it does not,
    // the owners come from the kernel's socket tables under /proc.
    virtual bool names_owners() const = 0;
};

}  // namespace ondrel
