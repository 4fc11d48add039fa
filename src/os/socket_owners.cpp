/*
 * Maps socket inodes to the processes that hold them by reading the descriptor links under the
 * proc path. update decides whether the remembered owners still do, calls _walk when they do not,
 * and then rebuilds owners_ to hold just the listed inodes; find answers from that map alone.
 * _walk refills owners_ and replaces processes_, whose descriptors spare the next walk some of the
 * link reads. A pointer from find is therefore good only until the next update.
 */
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
    // readlinkat adds no NUL and cuts a long target silently. The longest socket link has 8 + 20 +
    // 1 = 29 bytes and fits.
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
    // "socket:[12345]" has 14 characters, so this takes 14 - 8 - 1 = 5 of them from offset 8:
    // "12345".
    return read_whole_number<std::uint64_t>(
               link.substr(prefix.size(), link.size() - prefix.size() - 1))
        .value_or(0);
}

// Takes over the descriptor: closedir closes it along with the stream, and the constructor closes
// it when fdopendir fails. A negative fd gives a null handle, so the result of a failed open can
// be passed straight in.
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
    Inodes listed;
    listed.reserve(inodes.size());
    bool unknown = false;
    for (const std::uint64_t inode : inodes) {
        if (inode != 0) {
            listed.insert(inode);
            unknown = unknown || !owners_.contains(inode);
        }
    }
    // A socket can outlive the process that held it, say in a forked child, so an ended owner
    // calls for a walk even when no inode is new. owners_ still has the previous dump's inodes
    // here, so owners of sockets no longer listed count too.
    if (unknown || !_owners_alive()) {
        _walk(listed);
    }
    boost::unordered_flat_map<std::uint64_t, SocketOwner> kept;
    kept.reserve(listed.size());
    // The set holds each inode once, so no owner is moved from twice.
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
        // insert reports true only for a pid's first appearance, so a process with many sockets
        // costs one stat.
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

void SocketOwnerIndex::_walk(const Inodes& listed) {
    ++walks_;
    std::map<pid_t, Process> walked;
    owners_.clear();
    Directory proc(::open(proc_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.handle == nullptr) {
        // With both maps empty, update records the listed inodes as ownerless and the next walk
        // reads each link afresh.
        processes_.clear();
        return;
    }
    boost::unordered_flat_map<int, std::uint64_t> before;
    while (const dirent* entry = ::readdir(proc.handle)) {
        const std::optional<pid_t> pid = read_whole_number<pid_t>(std::string_view(entry->d_name));
        if (!pid || *pid <= 0) {
            continue;
        }
        // The handle ties "fd" and "comm" to this one process: if it ends and its number is taken
        // again, they fail on /proc rather than describe the newcomer.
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
        // The links met before that still name a listed socket.
        before.clear();
        if (const auto known = processes_.find(*pid); known != processes_.end()) {
            for (const Descriptor& descriptor : known->second.descriptors) {
                if (descriptor.inode != 0 && listed.contains(descriptor.inode)) {
                    before.emplace(descriptor.fd, descriptor.inode);
                }
            }
        }
        Process& process = walked[*pid];
        bool holds_listed = false;
        while (const dirent* fd_entry = ::readdir(fds.handle)) {
            const std::optional<int> fd =
                read_whole_number<int>(std::string_view(fd_entry->d_name));
            if (!fd) {
                continue;  // "." and ".."
            }
            // If descriptor 7 named inode 500 at the last walk and 500 is still listed, its link
            // is not read again. Once 500 has left the dump, 7 may name something else and is
            // read.
            const auto still = before.find(*fd);
            const std::uint64_t inode = still != before.end()
                                            ? still->second
                                            : socket_inode(::dirfd(fds.handle), fd_entry->d_name);
            process.descriptors.push_back({*fd, inode});
            holds_listed = holds_listed || (inode != 0 && listed.contains(inode));
        }
        // Without a listed socket the name is not needed, but the descriptors stay recorded in
        // walked.
        if (!holds_listed) {
            continue;
        }
        // Read at every walk: a process that ran another program has another name.
        const std::string name = read_comm(process_dir.get());
        // In directory order, as ss walks: a socket several processes hold
        // goes to the last one met.
        for (const Descriptor& descriptor : process.descriptors) {
            if (descriptor.inode != 0 && listed.contains(descriptor.inode)) {
                owners_.insert_or_assign(descriptor.inode, SocketOwner{*pid, name});
            }
        }
    }
    // Replaced only now, since the loop looks up the last walk's descriptors in processes_.
    // Processes this walk did not record drop out here.
    processes_ = std::move(walked);
}

}  // namespace ondrel
