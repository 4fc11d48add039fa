#pragma once
// Running an external program from an argument vector, without a shell.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ondrel {

// Full path of the first executable named `name` in the directories of PATH
// (the system default search path when PATH is unset), or nothing.
std::optional<std::string> which(const std::string& name);

// When a command is given up: past its time limit, or at once when a stop is
// asked for (the program closing). Its process group is then killed, so that
// whatever it started goes with it.
struct CommandLimit {
    // Zero: no limit.
    std::chrono::milliseconds time{0};
    std::stop_token stop;
};

// What running a command gave: its standard output and how it ended.
struct CommandResult {
    std::string output;
    // The errno of a command that could not be started; 0 when it ran.
    int start_error = 0;
    // How it ended, as waitpid() reports it; meaningful only when it ran.
    int wait_status = 0;
    // Whether it was killed for running past its limit, or for a stop.
    enum class GivenUp { no, time_limit, stop };
    GivenUp given_up = GivenUp::no;
    std::chrono::milliseconds time_limit{0};  // the limit it was given

    bool started() const { return start_error == 0; }
    // Ran to its end and exited with status 0.
    bool succeeded() const;
    // "exited with status 1", "was ended by signal 9 (Killed)",
    // "could not be started: No such file or directory", "did not finish
    // within 30 s" or "was stopped".
    std::string how_it_ended() const;
};

// Starts argv[0] (searched on PATH) in a process group of its own, reads its
// standard output to the end, discards its standard error and waits for it;
// past the limit, or once a stop is asked for, kills the group instead.
CommandResult run_command(const std::vector<std::string>& argv, const CommandLimit& limit = {});

// "30 s", or "1500 ms" for a limit that is no whole number of seconds.
std::string limit_text(std::chrono::milliseconds limit);

}  // namespace ondrel
