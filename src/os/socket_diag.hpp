#pragma once
// The kernel's own list of TCP and UDP sockets, asked for over a
// NETLINK_SOCK_DIAG socket (the interface `ss` itself reads): one dump per
// protocol and address family, each socket with its state, both ends, queues,
// owner account, inode and, for TCP, the counters of its tcp_info.
//
// Plain netlink rather than libmnl: the four requests are one fixed structure
// each, and the reply is read with the kernel's own NLMSG_* and RTA_* macros,
// so a library would add a package to install and little else.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/ip_address.hpp"

namespace ondrel {

struct DiagSocket {
    bool tcp = false;  // else udp
    bool ipv6 = false;
    // The kernel's state number (TCP_ESTABLISHED = 1 ... TCP_CLOSING = 11;
    // an unconnected UDP socket is TCP_CLOSE, 7).
    std::uint8_t state = 0;
    // As the kernel gives them: IPv4 ends in the first four bytes.
    IpAddress local{};
    IpAddress remote{};
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;
    // The device the socket is bound to, 0 for none.
    std::uint32_t interface = 0;
    // An IPv6 socket that takes no IPv4 traffic.
    bool v6_only = false;
    std::uint32_t recv_q = 0;
    std::uint32_t send_q = 0;
    uid_t uid = 0;
    std::uint64_t inode = 0;  // 0 for a socket no process holds (TIME-WAIT)

    // From tcp_info, for a TCP socket that has one.
    struct Counters {
        std::uint64_t bytes_received = 0;
        std::uint64_t bytes_acked = 0;
        std::uint32_t rtt_us = 0;
    };
    std::optional<Counters> counters;
};

// One reading of every TCP and UDP socket, IPv4 and IPv6.
struct SocketDump {
    std::vector<DiagSocket> sockets;
    // The errno when the kernel could not be asked or refused to answer
    // (EPROTONOSUPPORT where sock_diag is missing), 0 when it answered.
    int error = 0;

    bool answered() const { return error == 0; }
};

SocketDump dump_sockets();

// How reading one buffer of a dump's reply went.
enum class DiagReplyStatus {
    more,  // the dump goes on in the next buffer
    done,  // NLMSG_DONE was read
    error  // the kernel answered with an error, or the reply is malformed
};
struct DiagReply {
    DiagReplyStatus status = DiagReplyStatus::more;
    int error = 0;  // the errno of an error
};

// Reads the messages of one buffer of a reply to a dump of `tcp` sockets,
// appending every socket message to `sockets`. A message cut short, or of a
// length that runs past the buffer, is a malformed reply.
DiagReply read_diag_reply(std::string_view buffer, bool tcp, std::vector<DiagSocket>& sockets);

// The state as `ss` names it: "ESTAB", "SYN-SENT", ..., "UNCONN" for a closed
// or unconnected socket; "UNKNOWN" for a number it does not know.
std::string_view ss_state_name(std::uint8_t state);

}  // namespace ondrel
