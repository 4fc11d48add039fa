/*
 * Lets a test stop a worker in a chosen command run and follow it from outside. The replaced
 * run_command opens `inside`, blocks on `go` and opens `answered` once its result is built; other
 * runs pass straight through.
 */
#include "support/gated_system.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "support/own_system.hpp"

namespace ondrel::testing {

void Gate::open() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

void Gate::wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    opened_.wait(hold, [this] { return open_; });
}

void Gate::wait(std::stop_token stop) {
    std::unique_lock<std::mutex> hold(mutex_);
    // A stop request ends the wait with the gate still closed, and the caller is not told which it
    // was.
    opened_.wait(hold, stop, [this] { return open_; });
}

bool Gate::is_open() {
    std::lock_guard<std::mutex> hold(mutex_);
    return open_;
}

GatedSocketTable::GatedSocketTable(int gate_at, std::string output)
    : gate_at_(gate_at), output_(std::move(output)) {}

System GatedSocketTable::system() {
    System system = own_system();
    system.find_program = [](const std::string& name) { return std::optional(name); };
    system.run_command = [this](const std::vector<std::string>&, const CommandLimit&) {
        // fetch_add gives the count before this run, so runs number from 1.
        const bool gated = runs_.fetch_add(1) + 1 == gate_at_;
        if (gated) {
            inside.open();
            go.wait();
        }
        CommandResult result{output_};
        if (gated) {
            answered.open();
        }
        return result;
    };
    return system;
}

}  // namespace ondrel::testing
