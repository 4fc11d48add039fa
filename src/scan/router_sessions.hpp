#pragma once
// What the router's console says of its sessions, added to one reading of the
// socket table. i2pd carries every SSU2 session over one unconnected UDP
// socket, so the socket table shows none of them: each becomes a record of
// its own here. An NTCP2 session has its own TCP socket, which gets the
// router's view of the peer.

#include <vector>

#include "core/records.hpp"
#include "scan/router_console.hpp"
#include "scan/router_finder.hpp"

namespace ondrel {

// "wWYA… over NTCP2, opened by this router": the router's view of a session,
// for the connection's tooltip and the peer's details.
std::string router_peer_text(const RouterPeerView& peer);

// Appends one record per SSU2 session, in the console's order: proto "udp",
// state "ESTAB", the router's SSU2 socket as the local end, the peer as the
// remote end, the session's bytes as its traffic, shown as the router's. The
// TCP socket of each NTCP2 session gets the peer's hash, and the session's
// bytes where the socket source counted none.
void add_router_sessions(std::vector<ConnectionRecord>& records,
                         const std::vector<ConsoleSession>& sessions, const FoundRouter& router);

}  // namespace ondrel
