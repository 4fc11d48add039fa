#include "scan/netlink_source.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "scan/socket_table_parser.hpp"

namespace ondrel {

namespace {

// One end as ss prints it, to be read back by split_address like ss's own
// output: "127.0.0.1:7657", "[::1]:7657", "[::ffff:10.0.0.1]:80", "*:*" for
// any address of a socket that takes IPv4 and IPv6 alike, "[::]:*" for one
// of IPv6 only, "%" and the device after the address of a socket bound to
// one, and "*" for port 0.
std::string ss_end_text(const DiagSocket& socket, bool local) {
    const IpAddress& address = local ? socket.local : socket.remote;
    const std::uint16_t port = local ? socket.local_port : socket.remote_port;
    char host[INET6_ADDRSTRLEN + 2] = {};
    std::string text;
    if (!socket.ipv6) {
        ::inet_ntop(AF_INET, address.data(), host, sizeof(host));
        text.append(host);
    } else if (!socket.v6_only && is_unspecified(address)) {
        text.push_back('*');
    } else {
        ::inet_ntop(AF_INET6, address.data(), host, sizeof(host));
        text.push_back('[');
        text.append(host);
        text.push_back(']');
    }
    if (local && socket.interface != 0) {
        char device[IF_NAMESIZE] = {};
        text += '%';
        text += ::if_indextoname(socket.interface, device) != nullptr
                    ? std::string(device)
                    : "if" + std::to_string(socket.interface);
    }
    text += ':';
    text += port == 0 ? std::string("*") : std::to_string(port);
    return text;
}

// The kernel's TCP_LISTEN.
constexpr std::uint8_t LISTEN_STATE = 10;

}  // namespace

ConnectionRecord record_of(const DiagSocket& socket, const SocketOwner* owner) {
    auto [local_ip, local_port] = split_address(ss_end_text(socket, true));
    auto [remote_ip, remote_port] = split_address(ss_end_text(socket, false));
    std::optional<std::int64_t> pid;
    std::optional<std::string> name;
    if (owner != nullptr) {
        pid = owner->pid;
        name = owner->name;
    }
    ConnectionRecord record =
        make_record(socket.tcp ? "tcp" : "udp", socket.recv_q, socket.send_q, std::move(local_ip),
                    local_port, std::move(remote_ip), remote_port,
                    std::string(ss_state_name(socket.state)), pid, std::move(name));
    if (socket.counters) {
        // Out is what the far end acknowledged: bytes sent count every
        // retransmission again, and the last ones may never arrive.
        SocketTraffic traffic{socket.counters->bytes_received, socket.counters->bytes_acked,
                              std::nullopt};
        // A listening socket has no far end to time.
        if (socket.state != LISTEN_STATE) {
            traffic.rtt_us = socket.counters->rtt_us;
        }
        record.traffic = traffic;
    }
    return record;
}

ScanResult NetlinkSource::read(const KeepRecord& keep, const CommandLimit& /*limit*/) const {
    ScanResult result;
    SocketDump dump = system_.dump_sockets ? system_.dump_sockets() : SocketDump{{}, ENOSYS};
    if (!dump.answered()) {
        result.failure =
            "netlink socket diagnostics failed: " + std::system_category().message(dump.error);
        return result;
    }
    std::vector<std::uint64_t> inodes(dump.sockets.size());
    std::transform(dump.sockets.begin(), dump.sockets.end(), inodes.begin(),
                   [](const DiagSocket& socket) { return socket.inode; });
    const std::lock_guard lock(owners_mutex_);
    owners_.update(inodes);
    result.records.reserve(dump.sockets.size());
    for (const DiagSocket& socket : dump.sockets) {
        ConnectionRecord record =
            record_of(socket, socket.inode != 0 ? owners_.find(socket.inode) : nullptr);
        // A socket no process holds any more (TIME-WAIT) is listed with
        // account 0 but belongs to no one.
        const std::optional<uid_t> owner =
            socket.inode != 0 ? std::optional(socket.uid) : std::nullopt;
        if (keep(record, owner)) {
            result.records.push_back(std::move(record));
        }
    }
    return result;
}

}  // namespace ondrel
