#pragma once
// The kernel's socket tables (<proc>/net/tcp, tcp6, udp, udp6), which give each
// socket's endpoints and inode, and the descriptors of a process
// (<proc>/<pid>/fd), which name the inodes of the sockets it holds.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "os/ip_address.hpp"

namespace ondrel {

// The four socket tables, read once and looked up by inode: a scan cycle that
// checks many records reads them once, not once per record.
class SocketTables {
  public:
    struct Endpoint {
        IpAddress address{};
        std::uint16_t port = 0;
    };
    struct Socket {
        bool tcp = false;  // else udp
        Endpoint local;
        Endpoint remote;
    };

    // Reads <proc>/net/tcp, tcp6, udp and udp6 as they stand now; a table that
    // cannot be read lists nothing.
    static SocketTables read(const std::filesystem::path& proc);

    // The socket of that inode, or nullptr.
    const Socket* find(std::uint64_t inode) const;

  private:
    std::unordered_map<std::uint64_t, Socket> by_inode_;
};

// The inodes of the sockets a process holds, from the links of its
// descriptors ("socket:[12345]").
struct HeldSockets {
    std::unordered_set<std::uint64_t> inodes;
    // The errno when the descriptors could not be read: ESRCH when the process
    // is gone, EPERM when it belongs to someone else.
    int error = 0;
};

HeldSockets read_held_sockets(const std::filesystem::path& proc, pid_t pid);

}  // namespace ondrel
