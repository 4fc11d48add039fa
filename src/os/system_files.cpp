/*
 * Maps system paths onto configurable roots and reads files through them. The reader follows
 * symbolic links itself, one at a time, so that an absolute target is mapped again instead of
 * escaping to the real directory. Failures come back as an errno in the result.
 */
#include "os/system_files.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// The path below `prefix` when `path` lies in it.
std::optional<fs::path> below(const fs::path& path, const fs::path& prefix) {
    auto part = path.begin();
    // Whole components are compared, so "/etcetera/x" is not below "/etc", while
    // "/etc/i2pd/i2pd.conf" leaves "i2pd/i2pd.conf".
    for (const fs::path& step : prefix) {
        if (part == path.end() || *part != step) {
            return std::nullopt;
        }
        ++part;
    }
    fs::path rest;
    for (; part != path.end(); ++part) {
        rest /= *part;
    }
    return rest;
}

// Enough for any chain of links a package sets up, and an end to a loop.
constexpr int MAX_LINKS = 8;

}  // namespace

fs::path under_roots(const SystemRoots& roots, const fs::path& path) {
    const fs::path normal = path.lexically_normal();
    const std::pair<const char*, const fs::path*> mapped[] = {
        {"/proc", &roots.proc}, {"/etc", &roots.etc}, {"/var/lib", &roots.var_lib}};
    for (const auto& [system_dir, root] : mapped) {
        if (std::optional<fs::path> rest = below(normal, system_dir)) {
            return *root / *rest;
        }
    }
    return normal;
}

SystemFile read_system_file(const SystemRoots& roots, const fs::path& path) {
    SystemFile file;
    file.path = path.lexically_normal();
    fs::path found = under_roots(roots, file.path);
    for (int links = 0; links < MAX_LINKS; ++links) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(found, ec))) {
            break;
        }
        const fs::path target = fs::read_symlink(found, ec);
        if (ec) {
            break;
        }
        if (target.is_absolute()) {
            file.path = target.lexically_normal();
            found = under_roots(roots, file.path);
        } else {
            // A relative target is applied to both paths, keeping the system's name for the file
            // in step with where it really lies.
            file.path = (file.path.parent_path() / target).lexically_normal();
            found = (found.parent_path() / target).lexically_normal();
        }
    }
    std::error_code ec;
    // Checked before opening, since a directory can open as a stream and then read as empty text.
    if (fs::is_directory(found, ec)) {
        file.error = EISDIR;
        return file;
    }
    errno = 0;
    std::ifstream in(found, std::ios::binary);
    if (!in) {
        // A failed open need not set errno; EIO keeps the error from reading as 0, which means
        // success.
        file.error = errno != 0 ? errno : EIO;
        return file;
    }
    file.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return file;
}

}  // namespace ondrel
