#pragma once
// Closing a peer's TCP sockets through the kernel (sock_diag SOCK_DESTROY, as
// `ss -K` does): the owner sees the connection reset, whatever process it is,
// and goes on running.

#include <cstddef>
#include <string>
#include <variant>

#include "os/firewall_request.hpp"

namespace ondrel {

struct SocketsClosed {
    std::size_t count = 0;
};

// The kernel cannot close sockets (built without CONFIG_INET_DIAG_DESTROY).
struct ClosingUnsupported {
    std::string why;
};

struct ClosingFailed {
    std::string why;
};

using CloseResult = std::variant<SocketsClosed, ClosingUnsupported, ClosingFailed>;

// Closes every TCP socket, IPv4 and IPv6, whose remote address is `peer`
// (listeners have none and are never touched).
CloseResult close_peer_sockets(const FirewallAddress& peer);

}  // namespace ondrel
