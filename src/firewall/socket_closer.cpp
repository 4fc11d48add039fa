#include "firewall/socket_closer.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/file_descriptor.hpp"

namespace ondrel {

namespace {

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// Every TCP state that has a peer: all but LISTEN. TIME_WAIT and
// NEW_SYN_RECV hold no socket a process owns.
constexpr unsigned CONNECTED_STATES =
    ((1u << 12) - 1) & ~(1u << TCP_LISTEN) & ~(1u << TCP_TIME_WAIT) & ~(1u << 0);

bool remote_is(const inet_diag_msg& message, const FirewallAddress& peer) {
    if (message.idiag_family == AF_INET) {
        return peer.ipv4 && std::memcmp(message.id.idiag_dst, peer.bytes.data() + 12, 4) == 0;
    }
    // An IPv6 socket meets an IPv4 peer at its mapped address.
    return std::memcmp(message.id.idiag_dst, peer.bytes.data(), 16) == 0;
}

// The errno of an error message (0 for an acknowledgement), or EBADMSG
// where the message is too short to hold one.
int error_of(const nlmsghdr* header) {
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(int))) {
        return EBADMSG;
    }
    int code = 0;
    std::memcpy(&code, NLMSG_DATA(header), sizeof code);
    return code < 0 && code > -4096 ? -code : (code == 0 ? 0 : EBADMSG);
}

std::string errno_text(int error) {
    return std::strerror(error);
}

bool send_request(int fd, std::uint16_t type, std::uint16_t flags, std::uint8_t family,
                  const inet_diag_sockid& id, std::uint32_t states) {
    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = flags;
    request.body.sdiag_family = family;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = states;
    request.body.id = id;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel) == static_cast<ssize_t>(sizeof request);
}

// The ids of the sockets of one family whose remote end is `peer`; nothing
// but an errno when the dump fails.
int dump_matching(int fd, std::uint8_t family, const FirewallAddress& peer,
                  std::vector<inet_diag_sockid>& found) {
    if (!send_request(fd, SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP, family, {},
                      CONNECTED_STATES)) {
        return errno;
    }
    std::vector<char> buffer(1 << 16);
    while (true) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return EBADMSG;
        }
        std::size_t left = static_cast<std::size_t>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                return 0;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                return error_of(header);
            }
            // Only a whole socket message is read.
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                continue;
            }
            const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (remote_is(*message, peer)) {
                found.push_back(message->id);
            }
        }
    }
}

// 0 when the socket was closed or had gone already, else an errno.
int destroy(int fd, std::uint8_t family, const inet_diag_sockid& id) {
    if (!send_request(fd, SOCK_DESTROY, NLM_F_REQUEST | NLM_F_ACK, family, id, ~0u)) {
        return errno;
    }
    alignas(nlmsghdr) char buffer[1024];
    while (true) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return EBADMSG;
        }
        std::size_t left = static_cast<std::size_t>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_ERROR) {
                const int error = error_of(header);
                return error == ENOENT ? 0 : error;
            }
        }
    }
}

}  // namespace

CloseResult close_peer_sockets(const FirewallAddress& peer) {
    FileDescriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) {
        return ClosingFailed{"no sock_diag socket: " + errno_text(errno)};
    }
    SocketsClosed closed;
    for (std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        if (family == AF_INET && !peer.ipv4) {
            continue;
        }
        std::vector<inet_diag_sockid> found;
        if (const int error = dump_matching(fd.get(), family, peer, found)) {
            return ClosingFailed{"cannot list sockets: " + errno_text(error)};
        }
        for (const inet_diag_sockid& id : found) {
            const int error = destroy(fd.get(), family, id);
            if (error == EOPNOTSUPP) {
                return ClosingUnsupported{
                    "the kernel cannot close sockets (CONFIG_INET_DIAG_DESTROY is off)"};
            }
            if (error != 0) {
                return ClosingFailed{"cannot close a socket: " + errno_text(error)};
            }
            ++closed.count;
        }
    }
    return closed;
}

}  // namespace ondrel
