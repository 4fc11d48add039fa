/*
 * Sends four dump requests in turn over one netlink socket and turns the replies into DiagSocket
 * records. dump_sockets receives a batch at a time and hands it to read_diag_reply, which splits
 * it into messages; read_socket decodes the fixed part of a message and read_attributes what
 * follows it. Each dump has to be read up to its NLMSG_DONE before the next request goes out,
 * because the kernel runs one dump at a time per socket. The first error ends the whole run, and
 * the sockets read until then stay in the result.
 */
#include "os/socket_diag.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "core/file_descriptor.hpp"

namespace ondrel {

namespace {

// Every field is copied out rather than cast in place: a buffer handed to
// read_diag_reply need not be aligned.
template <typename T>
T read_at(std::string_view buffer, std::size_t offset) {
    // Checks no bounds: the caller makes sure first that sizeof(T) bytes lie at the offset.
    T value{};
    std::memcpy(&value, buffer.data() + offset, sizeof(T));
    return value;
}

// The errno of a kernel's negative error code; EBADMSG for a code that is none.
int errno_of(int code) {
    // Kernel error codes run from -1 to -4095: -13 gives 13, while 0, 5 and -5000 give EBADMSG.
    // The range check comes before the negation, so INT_MIN is never negated.
    return code < 0 && code > -4096 ? -code : EBADMSG;
}

// Rounds up to netlink's boundary of 4 bytes: 72 stays 72, 73 becomes 76.
constexpr std::size_t align(std::size_t length) {
    return NLMSG_ALIGN(length);
}

// A malformed attribute ends the reading without an error: the socket keeps what was read before
// it, and its other fields keep their defaults.
void read_attributes(std::string_view attributes, DiagSocket& socket) {
    while (attributes.size() >= sizeof(rtattr)) {
        const auto attribute = read_at<rtattr>(attributes, 0);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > attributes.size()) {
            return;
        }
        const std::string_view payload =
            attributes.substr(RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
        if (attribute.rta_type == INET_DIAG_INFO && socket.tcp) {
            // An older kernel sends a shorter tcp_info: what it lacks stays 0.
            tcp_info info{};
            // The smaller of the two sizes also cuts off the tail of a tcp_info longer than the
            // one this was built with.
            std::memcpy(&info, payload.data(), std::min(payload.size(), sizeof(info)));
            socket.counters = DiagSocket::Counters{info.tcpi_bytes_received, info.tcpi_bytes_acked,
                                                   info.tcpi_rtt};
        } else if (attribute.rta_type == INET_DIAG_SKV6ONLY && !payload.empty()) {
            socket.v6_only = payload[0] != 0;
        }
        // rta_len does not count the padding: an attribute of length 5 has 1 byte of payload but
        // takes up 8. The last one may come without its padding, so the step is capped at what is
        // left, as remove_prefix must not go past the end.
        attributes.remove_prefix(
            std::min<std::size_t>(RTA_ALIGN(attribute.rta_len), attributes.size()));
    }
}

// The payload must hold at least a whole inet_diag_msg, which read_diag_reply checks before the
// call.
DiagSocket read_socket(std::string_view payload, bool tcp) {
    const auto message = read_at<inet_diag_msg>(payload, 0);
    DiagSocket socket;
    socket.tcp = tcp;
    socket.ipv6 = message.idiag_family == AF_INET6;
    socket.state = message.idiag_state;
    std::memcpy(socket.local.data(), message.id.idiag_src, socket.local.size());
    std::memcpy(socket.remote.data(), message.id.idiag_dst, socket.remote.size());
    // Ports arrive in network byte order, so the bytes 0x01 0xBB become 443. The queues, uid and
    // inode below are already in host order.
    socket.local_port = ntohs(message.id.idiag_sport);
    socket.remote_port = ntohs(message.id.idiag_dport);
    socket.interface = message.id.idiag_if;
    socket.recv_q = message.idiag_rqueue;
    socket.send_q = message.idiag_wqueue;
    socket.uid = message.idiag_uid;
    socket.inode = message.idiag_inode;
    const std::size_t header = align(sizeof(inet_diag_msg));
    if (payload.size() > header) {
        read_attributes(payload.substr(header), socket);
    }
    return socket;
}

// Sends the dump request of one protocol and family.
int request_dump(int fd, std::uint8_t family, std::uint8_t protocol, std::uint32_t sequence) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    // The length covers the header and the request together, 16 + 56 = 72 bytes.
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = protocol;
    message.request.idiag_states = ~0u;  // every state, as ss -a asks
    if (protocol == IPPROTO_TCP) {
        // Extension n is bit n - 1 of the mask; INET_DIAG_INFO is 2, so this sets the value 2.
        // Without it the kernel sends no tcp_info and the counters stay empty.
        message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    }
    // The port number left at 0 addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    iovec part{&message, sizeof(message)};
    msghdr header{};
    header.msg_name = &kernel;
    header.msg_namelen = sizeof(kernel);
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    while (::sendmsg(fd, &header, 0) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

DiagReply read_diag_reply(std::string_view buffer, bool tcp, std::vector<DiagSocket>& sockets) {
    while (buffer.size() >= sizeof(nlmsghdr)) {
        const auto header = read_at<nlmsghdr>(buffer, 0);
        // A length below the header's size would make the subtraction below wrap around, and one
        // of 0 would keep the loop in place.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > buffer.size()) {
            return {DiagReplyStatus::error, EBADMSG};
        }
        const std::string_view payload =
            buffer.substr(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
        if (header.nlmsg_type == NLMSG_DONE) {
            // A dump the kernel broke off ends with its error.
            if (payload.size() >= sizeof(int) && read_at<int>(payload, 0) < 0) {
                return {DiagReplyStatus::error, errno_of(read_at<int>(payload, 0))};
            }
            return {DiagReplyStatus::done, 0};
        }
        if (header.nlmsg_type == NLMSG_ERROR) {
            if (payload.size() < sizeof(int)) {
                return {DiagReplyStatus::error, EBADMSG};
            }
            // A code of 0 would be an acknowledgement, which the requests do not ask for, so
            // errno_of reports it as EBADMSG.
            return {DiagReplyStatus::error, errno_of(read_at<int>(payload, 0))};
        }
        // Messages of other types are stepped over.
        if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            if (payload.size() < sizeof(inet_diag_msg)) {
                return {DiagReplyStatus::error, EBADMSG};
            }
            sockets.push_back(read_socket(payload, tcp));
        }
        buffer.remove_prefix(std::min(align(header.nlmsg_len), buffer.size()));
    }
    return {DiagReplyStatus::more, 0};
}

SocketDump dump_sockets() {
    SocketDump dump;
    FileDescriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) {
        dump.error = errno;
        return dump;
    }
    // The kernel fills a buffer of up to a page per message batch; a large
    // one takes each batch in one read.
    std::vector<char> buffer(1 << 16);
    std::uint32_t sequence = 0;
    // In the order ss lists them: UDP before TCP, IPv4 before IPv6.
    for (const std::uint8_t protocol : {IPPROTO_UDP, IPPROTO_TCP}) {
        for (const std::uint8_t family : {AF_INET, AF_INET6}) {
            ++sequence;
            if (const int error = request_dump(fd.get(), family, protocol, sequence)) {
                dump.error = error;
                return dump;
            }
            for (;;) {
                // MSG_TRUNC: the length of the whole batch, were it larger.
                const ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_TRUNC);
                if (got < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    dump.error = errno;
                    return dump;
                }
                // A length above the buffer's size means that the rest of the batch is lost, so
                // the dump fails rather than return an incomplete list as whole.
                if (got == 0 || static_cast<std::size_t>(got) > buffer.size()) {
                    dump.error = got == 0 ? EBADMSG : EMSGSIZE;
                    return dump;
                }
                const DiagReply reply =
                    read_diag_reply(std::string_view(buffer.data(), static_cast<std::size_t>(got)),
                                    protocol == IPPROTO_TCP, dump.sockets);
                if (reply.status == DiagReplyStatus::error) {
                    dump.error = reply.error;
                    return dump;
                }
                if (reply.status == DiagReplyStatus::done) {
                    // Leaves only the receive loop; the next family or protocol follows on the
                    // same socket.
                    break;
                }
            }
        }
    }
    return dump;
}

std::string_view ss_state_name(std::uint8_t state) {
    static constexpr std::array<std::string_view, 13> NAMES = {
        "UNKNOWN",   "ESTAB",  "SYN-SENT",   "SYN-RECV", "FIN-WAIT-1", "FIN-WAIT-2",
        "TIME-WAIT", "UNCONN", "CLOSE-WAIT", "LAST-ACK", "LISTEN",     "CLOSING",
        "SYN-RECV",  // a request socket, TCP_NEW_SYN_RECV
    };
    // The number is the index: 1 gives "ESTAB", 10 gives "LISTEN", and 13 or more falls back to
    // "UNKNOWN".
    return state < NAMES.size() ? NAMES[state] : NAMES[0];
}

}  // namespace ondrel
