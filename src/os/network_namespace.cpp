/*
 * Reads a process's ns/net link under the given /proc and returns its target as text, so equal
 * strings mean the same network namespace.
 */
#include "os/network_namespace.hpp"

#include <system_error>

namespace ondrel {

namespace {

// The link is not followed; the error_code overload turns a failure into nullopt instead of an
// exception.
std::optional<std::string> namespace_link(const std::filesystem::path& link) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(link, error);
    if (error) {
        return std::nullopt;
    }
    return target.string();
}

}  // namespace

std::optional<std::string> network_namespace_of(const std::filesystem::path& proc, pid_t pid) {
    return namespace_link(proc / std::to_string(pid) / "ns" / "net");
}

std::optional<std::string> own_network_namespace(const std::filesystem::path& proc) {
    return namespace_link(proc / "self" / "ns" / "net");
}

}  // namespace ondrel
