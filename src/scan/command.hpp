#pragma once
// Running an external program from an argument vector, without a shell.

#include <optional>
#include <string>
#include <vector>

namespace ondrel {

// Full path of the first executable named `name` in the directories of PATH
// (the system default search path when PATH is unset), or nothing.
std::optional<std::string> which(const std::string& name);

// Starts argv[0] (searched on PATH), reads its standard output to the end,
// discards its standard error and waits for it. Nothing when the program cannot
// be started; its exit status is ignored.
std::optional<std::string> run_capture_stdout(const std::vector<std::string>& argv);

}  // namespace ondrel
