#pragma once
// Running an external program from an argument vector, without a shell.

#include <optional>
#include <string>
#include <vector>

namespace ondrel {

// Full path of the first executable named `name` in the directories of PATH
// (the system default search path when PATH is unset), or nothing.
std::optional<std::string> which(const std::string& name);

// What running a command gave: its standard output and how it ended.
struct CommandResult {
    std::string output;
    // The errno of a command that could not be started; 0 when it ran.
    int start_error = 0;
    // How it ended, as waitpid() reports it; meaningful only when it ran.
    int wait_status = 0;

    bool started() const { return start_error == 0; }
    // Ran and exited with status 0.
    bool succeeded() const;
    // "exited with status 1", "was ended by signal 9 (Killed)" or
    // "could not be started: No such file or directory".
    std::string how_it_ended() const;
};

// Starts argv[0] (searched on PATH), reads its standard output to the end,
// discards its standard error and waits for it.
CommandResult run_command(const std::vector<std::string>& argv);

}  // namespace ondrel
