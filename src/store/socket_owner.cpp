/*
 * Compares a recorded connection with the sockets a process has open now: the process's
 * descriptors give inodes, the tables turn each inode into a protocol and two endpoints, and the
 * first that agrees with the record ends the search.
 */
#include "store/socket_owner.hpp"

#include <optional>
#include <string_view>

namespace ondrel {

namespace {

using Endpoint = SocketTables::Endpoint;

// Ports must be equal even when both addresses are wildcards.
bool same_endpoint(const Endpoint& listed, const Endpoint& recorded) {
    return listed.port == recorded.port &&
           (listed.address == recorded.address ||
            (is_unspecified(listed.address) && is_unspecified(recorded.address)));
}

// The range is tested before the cast, which would otherwise wrap: 65979 would become port 443 and
// match a different socket.
std::optional<Endpoint> endpoint_from_record(std::string_view ip, std::int64_t port) {
    std::optional<IpAddress> address = ip_address_from_text(ip);
    if (!address || port < 0 || port > 0xffff) {
        return std::nullopt;
    }
    return Endpoint{*address, static_cast<std::uint16_t>(port)};
}

}  // namespace

SocketHolding holds_record_socket(pid_t pid, const ConnectionRecord& record,
                                  const SocketTables& tables, const std::filesystem::path& proc) {
    const HeldSockets held = read_held_sockets(proc, pid);
    // A nonzero error means the descriptors could not be read; {false, 0} below means they were,
    // and none matched.
    if (held.error != 0) {
        return {false, held.error};
    }
    const std::optional<Endpoint> local = endpoint_from_record(record.local_ip, record.local_port);
    const std::optional<Endpoint> remote =
        endpoint_from_record(record.remote_ip, record.remote_port);
    // ss names both IPv4 and IPv6 sockets "tcp" or "udp", netstat adds "6"
    // for IPv6 ones.
    const std::string_view proto = record.proto;
    const bool tcp = proto.starts_with("tcp");
    if (!local || !remote || (!tcp && !proto.starts_with("udp"))) {
        return {false, 0};
    }
    for (std::uint64_t inode : held.inodes) {
        const SocketTables::Socket* socket = tables.find(inode);
        if (socket != nullptr && socket->tcp == tcp && same_endpoint(socket->local, *local) &&
            same_endpoint(socket->remote, *remote)) {
            return {true, 0};
        }
    }
    return {false, 0};
}

}  // namespace ondrel
