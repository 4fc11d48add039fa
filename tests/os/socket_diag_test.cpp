// Reading the kernel's reply to a socket dump, as it comes in buffers: the
// messages it holds, where it ends, and the replies that are errors.

#include "os/socket_diag.hpp"

#include <gtest/gtest.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace ondrel {
namespace {

// One netlink message of that type and payload, padded as the kernel pads it.
std::string message(std::uint16_t type, const void* payload, std::size_t size) {
    nlmsghdr header{};
    // The length field counts header and payload without the padding, while the buffer below
    // includes it, so that messages can be joined end to end and each header still starts on a
    // 4-byte boundary.
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(size));
    header.nlmsg_type = type;
    std::string bytes(NLMSG_SPACE(size), '\0');
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLMSG_HDRLEN, payload, size);
    return bytes;
}

// Port and inode carry the same number, so one argument marks both fields. The port is stored in
// network byte order, and the reader must turn it back.
std::string socket_message(std::uint16_t port) {
    inet_diag_msg socket{};
    socket.idiag_family = AF_INET;
    socket.idiag_state = 10;
    socket.id.idiag_sport = htons(port);
    socket.idiag_inode = port;
    return message(SOCK_DIAG_BY_FAMILY, &socket, sizeof socket);
}

// Four bytes of payload suffice for the status in an end or error message, but not for an
// inet_diag_msg, which one case relies on.
std::string int_message(std::uint16_t type, int value) {
    return message(type, &value, sizeof value);
}

TEST(DiagReply, IsReadToItsEndOrItsError) {
    const std::string two = socket_message(7654) + socket_message(7657);
    struct Case {
        const char* name;
        std::string buffer;
        DiagReplyStatus status;
        int error;
        // Sockets read before an error are kept: with 4 bytes cut off, the second 88-byte message
        // has 84 left, so one socket comes with EBADMSG.
        std::size_t sockets;
    };
    // The kernel sends an errno negated, and the reply holds it positive. The smallest int,
    // written as -2147483647 - 1, has no positive counterpart in an int, hence EBADMSG.
    const Case cases[] = {
        {"sockets, more to come", two, DiagReplyStatus::more, 0, 2},
        {"sockets, then the end", two + int_message(NLMSG_DONE, 0), DiagReplyStatus::done, 0, 2},
        {"an end the kernel broke off", int_message(NLMSG_DONE, -EINTR), DiagReplyStatus::error,
         EINTR, 0},
        {"an error", int_message(NLMSG_ERROR, -EPROTONOSUPPORT), DiagReplyStatus::error,
         EPROTONOSUPPORT, 0},
        {"an error with no errno", int_message(NLMSG_ERROR, -2147483647 - 1),
         DiagReplyStatus::error, EBADMSG, 0},
        {"a message cut short", two.substr(0, two.size() - 4), DiagReplyStatus::error, EBADMSG, 1},
        {"a socket message too short for a socket", int_message(SOCK_DIAG_BY_FAMILY, 1),
         DiagReplyStatus::error, EBADMSG, 0},
        {"an empty buffer", "", DiagReplyStatus::more, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DiagSocket> sockets;
        const DiagReply reply = read_diag_reply(c.buffer, true, sockets);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.error, c.error);
        ASSERT_EQ(sockets.size(), c.sockets);
        if (!sockets.empty()) {
            EXPECT_EQ(sockets[0].local_port, 7654);
            EXPECT_EQ(sockets[0].inode, 7654u);
            EXPECT_EQ(ss_state_name(sockets[0].state), "LISTEN");
            // The message ends right after the fixed structure, with no attributes that could
            // carry counters.
            EXPECT_FALSE(sockets[0].counters.has_value());
        }
    }
}

}  // namespace
}  // namespace ondrel
