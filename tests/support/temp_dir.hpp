#pragma once
// Temporary directories and homes for the tests, the benchmarks and the fuzz
// targets: made afresh under a chosen parent, removed with all they hold.

#include <filesystem>
#include <string_view>

#include "core/json_files.hpp"

namespace ondrel::testing {

// Creates "<parent>/<prefix>-XXXXXX" with a unique suffix (mode 0700) and gives
// its path. Throws std::system_error when it cannot.
std::filesystem::path make_temp_dir(const std::filesystem::path& parent, std::string_view prefix);

// Removes the directory with everything below it, read-only directories
// included. Never throws: what cannot be removed stays.
void remove_temp_dir(const std::filesystem::path& dir);

// A fresh directory under the system temporary directory, removed on destruction.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "ondrel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A temporary home directory and the program's data paths below it.
class TempHome {
  public:
    explicit TempHome(std::string_view prefix = "ondrel-home") : dir_(prefix) {}
    const std::filesystem::path& path() const { return dir_.path(); }
    DataPaths paths() const { return DataPaths::for_home(dir_.path()); }

  private:
    TempDir dir_;
};

}  // namespace ondrel::testing
