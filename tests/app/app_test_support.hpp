#pragma once
// Helpers of the application tests: running the headless driver in a home
// directory of its own, and reading what it and the UI queue say.

#include <sys/types.h>

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/ui_queue.hpp"
#include "os/system.hpp"
#include "support/gated_system.hpp"
#include "support/own_system.hpp"

namespace ondrel::testing {

struct DriverRun {
    int status = -1;
    std::string out;
    std::string err;
    // Each line of standard output, parsed.
    std::vector<boost::json::value> messages;
};

// Where a started driver's standard output and standard error go.
struct DriverOutput {
    std::filesystem::path out;
    std::filesystem::path err;
};

// Starts ondrel-cycle with HOME = `home`, `commands` first on PATH and an empty
// /proc, /etc and /var/lib of its own below the home (no router). With a
// file size limit, no file it writes may grow beyond that many bytes (as on a
// full disk: the write fails, the process goes on).
pid_t start_driver(const std::filesystem::path& home, const std::filesystem::path& commands,
                   const std::vector<std::string>& arguments, const DriverOutput& output,
                   std::optional<std::uint64_t> file_size_limit = std::nullopt);
// Waits for a started driver: its exit status, or minus the signal that ended it.
int wait_driver(pid_t child);

// Runs ondrel-cycle to its end; see start_driver.
DriverRun run_driver(const std::filesystem::path& home, const std::filesystem::path& commands,
                     const std::vector<std::string>& arguments,
                     std::optional<std::uint64_t> file_size_limit = std::nullopt);

// The driver's JSON line for a message: ["kind", payload].
boost::json::value message_line(const std::string& kind, const boost::json::value& payload);

boost::json::value read_json(const std::filesystem::path& path);

// How often `part` occurs in `text`.
std::size_t count_of(const std::string& text, const std::string& part);

// Member names of an object, in order.
std::vector<std::string> keys_of(const boost::json::value& object);

// Takes the application's messages until `done` holds for what was taken so
// far, or the time runs out (a guard against a hang; the caller checks the result).
std::vector<UiMessage> take_until(OndrelApp& app,
                                  const std::function<bool(const std::vector<UiMessage>&)>& done,
                                  std::chrono::seconds limit = std::chrono::seconds(30));

std::size_t count_kind(const std::vector<UiMessage>& messages, std::string_view kind);
// The text of a status or log message; "" for the other kinds.
std::string text_of(const UiMessage& message);

// A fake ss in `dir` that prints <dir>/ss.<n>.out at its n-th run (counted in
// a file), or the worked example of ss output when there is no such file.
void add_worked_example_ss(const std::filesystem::path& dir);

// Polls `done` every 10 ms until it holds (true) or the time runs out (false).
bool wait_until(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace ondrel::testing
