#pragma once
// Whether a process still holds the socket that a scan listed for it. The
// kernel's socket tables (/proc/net/tcp, tcp6, udp, udp6) give each socket's
// endpoints and inode, and the descriptors of a process (/proc/<pid>/fd) name
// the inodes of the sockets it holds.

#include <sys/types.h>

#include <cstdint>
#include <unordered_map>

#include "core/records.hpp"
#include "store/ip_address.hpp"

namespace ondrel {

// What the descriptors of a process showed.
struct SocketHolding {
    bool holds = false;
    // The errno when the descriptors could not be read: ESRCH when the process
    // is gone, EPERM when it belongs to someone else.
    int error = 0;
};

// The kernel's four socket tables, read once and looked up by inode: a scan
// cycle that checks many records reads them once, not once per record.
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

    // Reads /proc/net/tcp, tcp6, udp and udp6 as they stand now; a table that
    // cannot be read lists nothing.
    static SocketTables read();

    // The socket of that inode, or nullptr.
    const Socket* find(std::uint64_t inode) const;

  private:
    std::unordered_map<std::uint64_t, Socket> by_inode_;
};

// Whether process `pid` holds a socket of the record's protocol (tcp or udp,
// over IPv4 or IPv6) between the record's local and remote endpoints, as
// `tables` list it. Addresses are compared in one form (ip_address.hpp), so an
// IPv4 connection served by a dual-stack socket matches in either form; "*",
// "0.0.0.0" and "::" all stand for any address.
SocketHolding holds_record_socket(pid_t pid, const ConnectionRecord& record,
                                  const SocketTables& tables);

}  // namespace ondrel
