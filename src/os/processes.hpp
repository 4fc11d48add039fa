#pragma once
// The processes of the machine as <proc> lists them: their number, owner, name
// and command line. Every user may read these of every process, unless /proc
// is mounted to hide other users' processes.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ondrel {

struct ProcessInfo {
    pid_t pid = 0;
    uid_t uid = 0;     // the owner of <proc>/<pid>
    std::string name;  // the kernel's name of the process (<proc>/<pid>/comm)
};

// Every process <proc> lists now; a process that ends while it is read is
// left out.
std::vector<ProcessInfo> list_processes(const std::filesystem::path& proc);

// One process, or nothing when it is gone or cannot be read.
std::optional<ProcessInfo> read_process(const std::filesystem::path& proc, pid_t pid);

// Its arguments as the kernel holds them, separated by NUL bytes; "" when they
// cannot be read (a kernel thread has none) or run past 1 MiB.
std::string read_command_line(const std::filesystem::path& proc, pid_t pid);

// Whether process `pid` runs in the network namespace of this one: by the
// links <proc>/<pid>/ns/net ("net:[4026531840]"), or, where an ordinary user
// may not read that link of another account's process, by the kernel's
// per-namespace entry <proc>/<pid>/net/dev. Nothing when neither tells.
std::optional<bool> in_own_network_namespace(const std::filesystem::path& proc, pid_t pid);

}  // namespace ondrel
