#include "os/system_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/file_descriptor.hpp"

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
            file.path = (file.path.parent_path() / target).lexically_normal();
            found = (found.parent_path() / target).lexically_normal();
        }
    }
    SystemFile read = read_regular_file(found);
    read.path = std::move(file.path);
    return read;
}

SystemFile read_regular_file(const fs::path& path, std::size_t limit) {
    SystemFile file;
    file.path = path;
    // Non-blocking, so that opening a named pipe never waits for a writer.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        file.error = errno;
        return file;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        file.error = errno;
        return file;
    }
    if (S_ISDIR(status.st_mode)) {
        file.error = EISDIR;
        return file;
    }
    if (!S_ISREG(status.st_mode)) {
        file.refusal = FileRefusal::not_regular;
        return file;
    }
    if (status.st_size > static_cast<off_t>(limit)) {
        file.refusal = FileRefusal::too_large;
        return file;
    }
    // A file of /proc says it is empty and still has text: read to its end,
    // one byte past the limit to tell a file that grew.
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            file.error = errno;
            return file;
        }
        if (got == 0) {
            break;
        }
        if (text.size() + static_cast<std::size_t>(got) > limit) {
            file.refusal = FileRefusal::too_large;
            return file;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    file.text = std::move(text);
    return file;
}

}  // namespace ondrel
