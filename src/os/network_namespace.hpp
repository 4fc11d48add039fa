#pragma once
// Which network namespace a process is in, as its /proc entry names it
// ("net:[4026531840]"). A service a process offers on "127.0.0.1" is reached
// on that address only from within its own namespace.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ondrel {

// The namespace of process `pid` under the /proc at `proc`; nothing when it
// cannot be read (the process has gone, or belongs to another user).
std::optional<std::string> network_namespace_of(const std::filesystem::path& proc, pid_t pid);
// The namespace of this process.
std::optional<std::string> own_network_namespace(const std::filesystem::path& proc);

}  // namespace ondrel
