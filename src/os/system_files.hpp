#pragma once
// Reading a file of the system by the path the system knows it under
// ("/etc/i2pd/i2pd.conf"), found under the roots of a System: a test points
// the roots at a directory tree of its own.

#include <filesystem>
#include <string>

#include "os/system.hpp"

namespace ondrel {

// Where a system path is found: a path under /proc, /etc or /var/lib under
// that root, any other path as it stands.
std::filesystem::path under_roots(const SystemRoots& roots, const std::filesystem::path& path);

struct SystemFile {
    // The path read, after the links that named it: a link whose target is
    // absolute leads back through the roots.
    std::filesystem::path path;
    std::string text;
    // 0 when read; the errno otherwise (ENOENT when there is no such file).
    int error = 0;
};

SystemFile read_system_file(const SystemRoots& roots, const std::filesystem::path& path);

}  // namespace ondrel
