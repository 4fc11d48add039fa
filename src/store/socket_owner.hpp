#pragma once
// Whether a process still holds the socket that a scan listed for it, from the
// kernel's socket tables and the process's descriptors (os/socket_tables.hpp).

#include <sys/types.h>

#include <filesystem>

#include "core/records.hpp"
#include "os/socket_tables.hpp"

namespace ondrel {

// What the descriptors of a process showed.
struct SocketHolding {
    bool holds = false;
    // The errno when the descriptors could not be read: ESRCH when the process
    // is gone, EPERM when it belongs to someone else.
    int error = 0;
};

// Whether process `pid` holds a socket of the record's protocol (tcp or udp,
// over IPv4 or IPv6) between the record's local and remote endpoints, as
// `tables` list it; its descriptors are read under `proc`. Addresses are
// compared in one form (ip_address.hpp), so an IPv4 connection served by a
// dual-stack socket matches in either form; "*", "0.0.0.0" and "::" all stand
// for any address.
SocketHolding holds_record_socket(pid_t pid, const ConnectionRecord& record,
                                  const SocketTables& tables, const std::filesystem::path& proc);

}  // namespace ondrel
