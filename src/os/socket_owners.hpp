#pragma once
// Which process holds each socket, by inode, from the descriptors under
// <proc>/*/fd: the walk `ss -p` makes on every run, made here only when a
// socket turns up that the index does not know, and then reading again only
// the links that may have changed.

#include <sys/types.h>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace ondrel {

struct SocketOwner {
    pid_t pid = 0;
    std::string name;  // <proc>/<pid>/comm, made valid UTF-8
};

class SocketOwnerIndex {
  public:
    explicit SocketOwnerIndex(std::filesystem::path proc) : proc_(std::move(proc)) {}

    // Brings the index up to the sockets of a dump (inode 0, a socket no
    // process holds, is passed over). Walks every process's descriptors again
    // when one of the inodes is new, or when the process that held one has
    // ended; forgets the inodes the dump no longer lists. An inode no walk
    // found (another account's socket, where /proc hides its descriptors) is
    // remembered as ownerless and starts no walk of its own.
    //
    // A walk lists every descriptor, but reads the link of one it met before
    // only when that held no socket the dump lists: a descriptor that still
    // names a listed socket has not been closed, so it still holds it (a
    // process that moves a socket onto another's descriptor with dup2 while
    // the old one lives on elsewhere is the one case this misses).
    void update(std::span<const std::uint64_t> inodes);

    // The first owner as `ss -p` lists it: of the processes that hold the
    // socket, the last one the walk met. nullptr for none.
    const SocketOwner* find(std::uint64_t inode) const;

    // How many walks the index has made: what a test of its economy counts.
    std::size_t walks() const { return walks_; }

  private:
    struct Descriptor {
        int fd = 0;
        std::uint64_t inode = 0;  // 0: no socket
    };
    struct Process {
        std::vector<Descriptor> descriptors;  // in directory order
    };
    using Inodes = boost::unordered_flat_set<std::uint64_t>;

    void _walk(const Inodes& listed);
    bool _owners_alive() const;

    std::filesystem::path proc_;
    // The descriptors each process held at the last walk, by pid.
    std::map<pid_t, Process> processes_;
    // An owner with pid 0 is a socket no walk found a holder of.
    boost::unordered_flat_map<std::uint64_t, SocketOwner> owners_;
    std::size_t walks_ = 0;
};

}  // namespace ondrel
