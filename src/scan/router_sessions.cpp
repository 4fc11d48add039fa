/*
 * Merges the sessions listed by the router's console into the connection records, so that peers
 * appear with their hash and traffic. An NTCP2 session has a TCP socket of its own, so its record
 * is found by remote endpoint and filled in place. SSU2 sessions share a UDP socket, so each one
 * is appended as a new record copied from that socket's. The list should pass through
 * add_router_sessions once, since a second call would append the SSU2 records again.
 */
#include "scan/router_sessions.hpp"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <optional>
#include <string>

#include "os/ip_address.hpp"
#include "scan/classification.hpp"
#include "scan/router_config.hpp"

namespace ondrel {

namespace {

// An address and port as one key, IPv4 in its mapped form so that a session
// matches an IPv4 socket whichever way the source prints it.
std::optional<std::string> endpoint_key(std::string_view address, std::int64_t port) {
    const std::optional<IpAddress> ip = ip_address_from_text(address);
    if (!ip) {
        return std::nullopt;
    }
    // The raw address bytes come first and have the same length for both families, so the port
    // digits can follow without a separator.
    std::string key(reinterpret_cast<const char*>(ip->data()), ip->size());
    key += std::to_string(port);
    return key;
}

bool is_ipv6_session(const ConsoleSession& session) {
    return session.address.find(':') != std::string::npos;
}

bool is_ipv6_socket(const ConnectionRecord& record) {
    return record.local_ip.view().find(':') != std::string_view::npos;
}

// The router's SSU2 socket of the session's address family, else of any.
const ConnectionRecord* ssu2_socket(const std::vector<ConnectionRecord>& records, bool ipv6) {
    // Remembers the first SSU2 socket of the other family, but the search goes on, because a later
    // record of the right family still wins.
    const ConnectionRecord* any = nullptr;
    for (const ConnectionRecord& record : records) {
        if (!record.proto.view().starts_with("udp") ||
            record.service_name.view() != ROUTER_UDP_TRANSPORT_NAME) {
            continue;
        }
        if (is_ipv6_socket(record) == ipv6) {
            return &record;
        }
        if (any == nullptr) {
            any = &record;
        }
    }
    return any;
}

// A stand-in for the SSU2 socket where the socket table did not show it: the
// router's configured port on every address.
ConnectionRecord unseen_ssu2_socket(const FoundRouter& router, bool ipv6) {
    ConnectionRecord socket;
    socket.proto = SharedText("udp");
    socket.local_ip = SharedText(ipv6 ? "::" : "0.0.0.0");
    // Takes the first UDP transport port of the router; if it has none, local_port keeps the
    // record's default.
    for (const RouterPort& port : router.ports) {
        if (port.proto == "udp" && port.service_name == ROUTER_UDP_TRANSPORT_NAME) {
            socket.local_port = port.port;
            break;
        }
    }
    socket.observed_at = TimeText(utc_now_iso());
    socket.action = SharedText("observe");
    socket.process_description = SharedText(router_process_description(router.kind));
    return socket;
}

RouterPeerView peer_view(const ConsoleSession& session) {
    return {SharedText(session.transport), SharedText(session.peer_hash), session.outgoing};
}

SocketTraffic session_traffic(const ConsoleSession& session) {
    SocketTraffic traffic;
    traffic.bytes_in = session.bytes_received;
    traffic.bytes_out = session.bytes_sent;
    return traffic;
}

}  // namespace

// Reads like "abcd… over SSU2, opened by the peer".
std::string router_peer_text(const RouterPeerView& peer) {
    std::string text = peer.peer_hash.str();
    // The console shows only the start of the hash.
    text += "\u2026 over ";
    text += peer.transport.view();
    text += peer.outgoing ? ", opened by this router" : ", opened by the peer";
    return text;
}

void add_router_sessions(std::vector<ConnectionRecord>& records,
                         const std::vector<ConsoleSession>& sessions, const FoundRouter& router) {
    // Both containers point into sessions, which must stay unchanged until the function ends.
    boost::unordered_flat_map<std::string, const ConsoleSession*> ntcp2;
    std::vector<const ConsoleSession*> ssu2;
    for (const ConsoleSession& session : sessions) {
        if (session.transport == "NTCP2") {
            if (std::optional<std::string> key = endpoint_key(session.address, session.port)) {
                // emplace keeps the first session when two share an endpoint.
                ntcp2.emplace(std::move(*key), &session);
            }
        } else if (session.transport == "SSU2") {
            ssu2.push_back(&session);
        }
    }

    if (!ntcp2.empty()) {
        for (ConnectionRecord& record : records) {
            if (!record.proto.view().starts_with("tcp")) {
                continue;
            }
            const std::optional<std::string> key =
                endpoint_key(record.remote_ip.view(), record.remote_port);
            // An address that does not parse has no key and is treated like one without a session,
            // so the record stays as it is.
            const auto found = key ? ntcp2.find(*key) : ntcp2.end();
            if (found == ntcp2.end()) {
                continue;
            }
            record.router_peer = peer_view(*found->second);
            // Traffic already on the record is kept; the console's figures only fill a gap.
            if (!record.traffic) {
                record.traffic = session_traffic(*found->second);
            }
        }
    }

    // Base records are copied before any is appended, which may move them.
    std::optional<ConnectionRecord> bases[2];
    // Holds the endpoints already appended, for both address families together.
    boost::unordered_flat_set<std::string> listed;
    for (const ConsoleSession* session : ssu2) {
        const bool ipv6 = is_ipv6_session(*session);
        std::optional<std::string> key = endpoint_key(session->address, session->port);
        // The missing key is tested first, so an unparsable address is skipped before the key is
        // dereferenced.
        if (!key || !listed.insert(std::move(*key)).second) {
            continue;  // the console lists each peer endpoint once; be sure of it
        }
        // One base for each address family, built at its first session and then reused: three IPv4
        // and two IPv6 peers need two bases and add five records.
        std::optional<ConnectionRecord>& base = bases[ipv6 ? 1 : 0];
        if (!base) {
            const ConnectionRecord* socket = ssu2_socket(records, ipv6);
            base = socket ? *socket : unseen_ssu2_socket(router, ipv6);
            // These fields are set for a session, not for the socket: a UDP socket has no
            // established peer here, and its queues belong to all peers together, so copying them
            // would repeat the same bytes in each record.
            base->state = SharedText("ESTAB");
            base->recv_q = 0;
            base->send_q = 0;
            base->service_name = SharedText(ROUTER_UDP_TRANSPORT_NAME);
        }
        ConnectionRecord record = *base;
        record.remote_ip = SharedText(session->address);
        record.remote_port = session->port;
        // A hint address at either end is enough for "i2p_local"; all other sessions get
        // "i2p_likely".
        const bool hint_address = I2P_IP_HINTS.contains(record.local_ip.view()) ||
                                  I2P_IP_HINTS.contains(record.remote_ip.view());
        record.classification = SharedText(hint_address ? "i2p_local" : "i2p_likely");
        // Set without a check, unlike for NTCP2: any traffic copied from the base counts the whole
        // shared socket, not this peer.
        record.traffic = session_traffic(*session);
        record.router_peer = peer_view(*session);
        records.push_back(std::move(record));
    }
}

}  // namespace ondrel
