#pragma once
// Helpers shared by the test executables: fake socket-table commands first on
// PATH, environment variables set for a while, and small file utilities.
// Temporary directories come from support/temp_dir.hpp.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_files.hpp"
#include "support/temp_dir.hpp"

namespace ondrel::testing {

// A directory of fake commands put first on PATH for the lifetime of the
// object; the previous PATH is restored afterwards.
class FakeCommands {
  public:
    FakeCommands();
    ~FakeCommands();
    const std::filesystem::path& dir() const { return dir_.path(); }
    // Writes an executable shell script `name` with the given body.
    void add_script(const std::string& name, const std::string& body);
    // A command that prints `output` (taken from a file, byte for byte) and exits
    // with `status`.
    void add_printing(const std::string& name, const std::string& output, int status = 0);
    // PATH holds only this directory (so real ss and netstat are not found).
    void isolate();

  private:
    TempDir dir_;
    std::string old_path_;
    bool had_path_ = false;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const std::string& name, const std::string& value);
    ~ScopedEnv();

  private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// A temporary directory set as HOME for the object's lifetime, so that nothing
// a test does reaches the user's own data directory.
class ScopedHome {
  public:
    ScopedHome() : home_env_("HOME", dir_.path().string()) {}
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    ScopedEnv home_env_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// Every file below `dir`, by path, with its bytes.
std::map<std::filesystem::path, std::string> files_below(const std::filesystem::path& dir);
// The files that differ between two listings, by name; empty when none does.
std::vector<std::string> changed_files(const std::map<std::filesystem::path, std::string>& before,
                                       const std::map<std::filesystem::path, std::string>& after);
// Adds `item` to the array stored in the file (a file that is absent, unreadable
// or not an array starts afresh), keeps the newest `max_items`, writes it back:
// events.json as a log appended one record at a time would leave it.
void append_json_array(const std::filesystem::path& path, boost::json::value item,
                       std::optional<std::size_t> max_items = EVENTS_MAX_ITEMS);
std::string fixture_path(const std::string& name);
std::string read_fixture(const std::string& name);

}  // namespace ondrel::testing
