#pragma once
// The sockets whose owner "Kill Blocked" never signals, whatever the blocklist
// says. The peer address of a socket without a peer is its own local address,
// so blocking 127.0.0.1, a wildcard address or one of this machine's own
// addresses would otherwise name the router and every local listener.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "os/ip_address.hpp"

namespace ondrel {

// Why no signal may go for a socket of this peer address: it is a loopback,
// a wildcard or one of `machine` (this machine's addresses). Nothing when it
// may.
std::optional<std::string> address_not_to_signal(std::string_view ip,
                                                 const std::vector<IpAddress>& machine);

// Why no signal may go for the socket of this record: it listens (or has no
// remote end), or its peer address may not be signalled. Nothing when it may.
std::optional<std::string> reason_not_to_signal(const ConnectionRecord& record,
                                                const std::vector<IpAddress>& machine);

}  // namespace ondrel
