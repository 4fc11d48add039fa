#pragma once
// The kernel's socket tables (<proc>/net/tcp, tcp6, udp, udp6), which give each
// socket's endpoints, owner and inode to every user, and the descriptors of a
// process (<proc>/<pid>/fd), which name the inodes of the sockets it holds.

#include <sys/types.h>

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "os/ip_address.hpp"

namespace ondrel {

// The four socket tables, read once and looked up by inode or by endpoints: a
// scan cycle that checks many records reads them once, not once per record.
class SocketTables {
  public:
    struct Endpoint {
        IpAddress address{};
        std::uint16_t port = 0;

        bool operator==(const Endpoint&) const = default;
    };
    struct Socket {
        bool tcp = false;  // else udp
        Endpoint local;
        Endpoint remote;
        uid_t uid = 0;  // the owner
        std::uint64_t inode = 0;
        // A listening TCP socket, or a UDP one with no remote end: it waits
        // for anyone.
        bool listening = false;
    };

    // Reads <proc>/net/tcp, tcp6, udp and udp6 as they stand now; a table that
    // cannot be read lists nothing.
    static SocketTables read(const std::filesystem::path& proc);

    // The socket of that inode, or nullptr.
    const Socket* find(std::uint64_t inode) const;

    // The owner of the socket of that protocol between those endpoints. The
    // unspecified addresses "0.0.0.0" and "::" count as one. Nothing when no
    // socket matches, or when sockets of two owners do.
    std::optional<uid_t> owner(bool tcp, const Endpoint& local, const Endpoint& remote) const;

    const std::vector<Socket>& sockets() const { return sockets_; }

  private:
    struct EndpointsKey {
        bool tcp = false;
        Endpoint local;
        Endpoint remote;

        bool operator==(const EndpointsKey&) const = default;
    };
    struct EndpointsHash {
        std::size_t operator()(const EndpointsKey& key) const;
    };
    static EndpointsKey _key(bool tcp, const Endpoint& local, const Endpoint& remote);

    std::vector<Socket> sockets_;
    std::unordered_map<std::uint64_t, std::size_t> by_inode_;
    // The owner of each pair of endpoints; nothing for a pair that sockets of
    // two owners share.
    boost::unordered_flat_map<EndpointsKey, std::optional<uid_t>, EndpointsHash> owners_;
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
