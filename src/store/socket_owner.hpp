#pragma once
// Whether a process still holds the socket that a scan listed for it. The
// kernel's socket tables (/proc/net/tcp, tcp6, udp, udp6) give each socket's
// endpoints and inode, and the descriptors of a process (/proc/<pid>/fd) name
// the inodes of the sockets it holds.

#include <sys/types.h>

#include "core/records.hpp"

namespace ondrel {

// What the descriptors of a process showed.
struct SocketHolding {
    bool holds = false;
    // The errno when the descriptors could not be read: ESRCH when the process
    // is gone, EPERM when it belongs to someone else.
    int error = 0;
};

// Whether process `pid` holds a socket of the record's protocol (tcp or udp,
// over IPv4 or IPv6) between the record's local and remote endpoints.
// Addresses are compared as IPv6, IPv4 ones in their mapped form (::ffff:a.b.c.d),
// so an IPv4 connection served by a dual-stack socket matches in either form;
// "*", "0.0.0.0" and "::" all stand for any address.
SocketHolding holds_record_socket(pid_t pid, const ConnectionRecord& record);

}  // namespace ondrel
