#pragma once
// Reading a file of the system by the path the system knows it under
// ("/etc/i2pd/i2pd.conf"), found under the roots of a System: a test points
// the roots at a directory tree of its own.

#include <cstddef>
#include <filesystem>
#include <string>

#include "os/system.hpp"

namespace ondrel {

// Where a system path is found: a path under /proc, /etc or /var/lib under
// that root, any other path as it stands.
std::filesystem::path under_roots(const SystemRoots& roots, const std::filesystem::path& path);

// The most read of one system file: a configuration is far smaller.
inline constexpr std::size_t SYSTEM_FILE_LIMIT = std::size_t{1} << 20;

// Why a file was not read, besides an errno.
enum class FileRefusal {
    none,
    not_regular,  // a directory, a pipe, a device or a socket
    too_large,    // more than the limit
};

struct SystemFile {
    // The path read, after the links that named it: a link whose target is
    // absolute leads back through the roots.
    std::filesystem::path path;
    std::string text;
    // 0 when read; the errno otherwise (ENOENT when there is no such file).
    int error = 0;
    FileRefusal refusal = FileRefusal::none;

    bool read() const { return error == 0 && refusal == FileRefusal::none; }
};

// Reads a regular file of at most `limit` bytes, without ever waiting for a
// writer (a named pipe) or taking a terminal. Anything else is refused
// unread; a file found larger, while read, too.
SystemFile read_regular_file(const std::filesystem::path& path,
                             std::size_t limit = SYSTEM_FILE_LIMIT);

SystemFile read_system_file(const SystemRoots& roots, const std::filesystem::path& path);

}  // namespace ondrel
