#include "os/socket_owners.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/unordered/unordered_flat_set.hpp>

#include <array>
#include <string_view>

#include "core/file_descriptor.hpp"
#include "core/records.hpp"
#include "core/text.hpp"

namespace ondrel {

namespace {

// The kernel's name of the process, without its line break.
std::string read_comm(int process_dir) {
    FileDescriptor file(::openat(process_dir, "comm", O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return {};
    }
    std::array<char, 64> bytes;
    const ssize_t got = ::read(file.get(), bytes.data(), bytes.size());
    std::string_view name(bytes.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    if (name.ends_with('\n')) {
        name.remove_suffix(1);
    }
    return to_valid_utf8(name);
}

// The inode of a descriptor's link "socket:[12345]", or 0.
std::uint64_t socket_inode(int fd_dir, const char* name) {
    std::array<char, 64> target;
    const ssize_t length = ::readlinkat(fd_dir, name, target.data(), target.size());
    constexpr std::string_view prefix = "socket:[";
    if (length <= 0) {
        return 0;
    }
    const std::string_view link(target.data(), static_cast<std::size_t>(length));
    if (!link.starts_with(prefix) || !link.ends_with(']')) {
        return 0;
    }
    return read_whole_number<std::uint64_t>(
               link.substr(prefix.size(), link.size() - prefix.size() - 1))
        .value_or(0);
}

struct Directory {
    explicit Directory(int fd) : handle(fd >= 0 ? ::fdopendir(fd) : nullptr) {
        if (fd >= 0 && handle == nullptr) {
            ::close(fd);
        }
    }
    ~Directory() {
        if (handle != nullptr) {
            ::closedir(handle);
        }
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    DIR* handle;
};

}  // namespace

void SocketOwnerIndex::update(std::span<const std::uint64_t> inodes) {
    boost::unordered_flat_set<std::uint64_t> listed;
    listed.reserve(inodes.size());
    bool unknown = false;
    for (const std::uint64_t inode : inodes) {
        if (inode != 0) {
            listed.insert(inode);
            unknown = unknown || !owners_.contains(inode);
        }
    }
    boost::unordered_flat_map<std::uint64_t, SocketOwner> kept;
    kept.reserve(listed.size());
    if (unknown || !_owners_alive()) {
        _walk();
    }
    for (const std::uint64_t inode : listed) {
        const auto found = owners_.find(inode);
        // Not met by the walk: ownerless until it is gone.
        kept.emplace(inode, found == owners_.end() ? SocketOwner{} : std::move(found->second));
    }
    owners_ = std::move(kept);
}

const SocketOwner* SocketOwnerIndex::find(std::uint64_t inode) const {
    const auto found = owners_.find(inode);
    return found == owners_.end() || found->second.pid == 0 ? nullptr : &found->second;
}

bool SocketOwnerIndex::_owners_alive() const {
    boost::unordered_flat_set<pid_t> pids;
    for (const auto& [inode, owner] : owners_) {
        if (owner.pid != 0 && pids.insert(owner.pid).second) {
            struct stat status {};
            const std::string dir = proc_.string() + "/" + std::to_string(owner.pid);
            if (::stat(dir.c_str(), &status) != 0) {
                return false;
            }
        }
    }
    return true;
}

void SocketOwnerIndex::_walk() {
    ++walks_;
    owners_.clear();
    Directory proc(::open(proc_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.handle == nullptr) {
        return;
    }
    // In directory order, as ss walks: a socket several processes hold goes
    // to the last one met.
    while (const dirent* entry = ::readdir(proc.handle)) {
        const std::optional<pid_t> pid = read_whole_number<pid_t>(std::string_view(entry->d_name));
        if (!pid || *pid <= 0) {
            continue;
        }
        FileDescriptor process_dir(
            ::openat(::dirfd(proc.handle), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (process_dir.get() < 0) {
            continue;
        }
        // Another account's descriptors cannot be read, as for ss.
        Directory fds(::openat(process_dir.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fds.handle == nullptr) {
            continue;
        }
        std::optional<std::string> name;
        while (const dirent* fd = ::readdir(fds.handle)) {
            if (fd->d_name[0] == '.') {
                continue;
            }
            const std::uint64_t inode = socket_inode(::dirfd(fds.handle), fd->d_name);
            if (inode == 0) {
                continue;
            }
            if (!name) {
                name = read_comm(process_dir.get());
            }
            owners_.insert_or_assign(inode, SocketOwner{*pid, *name});
        }
    }
}

}  // namespace ondrel
