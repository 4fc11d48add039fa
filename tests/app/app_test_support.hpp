#pragma once
// Helpers of the application tests: running the headless driver in a home
// directory of its own, and reading what it and the UI queue say.

#include <boost/json/value.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ui_queue.hpp"

namespace ondrel::testing {

struct DriverRun {
    int status = -1;
    std::string out;
    std::string err;
    // Each line of standard output, parsed.
    std::vector<boost::json::value> messages;
};

// Runs ondrel-cycle with HOME = `home` and `commands` first on PATH.
DriverRun run_driver(const std::filesystem::path& home, const std::filesystem::path& commands,
                     const std::vector<std::string>& arguments);

// The driver's JSON line for a message: ["kind", payload].
boost::json::value message_line(const std::string& kind, const boost::json::value& payload);

boost::json::value read_json(const std::filesystem::path& path);

// Member names of an object, in order.
std::vector<std::string> keys_of(const boost::json::value& object);

// Takes messages off the queue until `done` holds for what was taken so far, or
// the time runs out (a guard against a hang; the caller checks the result).
std::vector<UiMessage> take_until(UiQueue& queue,
                                  const std::function<bool(const std::vector<UiMessage>&)>& done,
                                  std::chrono::seconds limit = std::chrono::seconds(30));

std::size_t count_kind(const std::vector<UiMessage>& messages, const std::string& kind);

// A fake ss that prints <dir>/ss.<n>.out at its n-th run (counted in a file),
// or <dir>/ss.default.out when there is no such file, after `delay` seconds.
void add_counting_ss(const std::filesystem::path& dir, const std::string& delay = "0");

}  // namespace ondrel::testing
