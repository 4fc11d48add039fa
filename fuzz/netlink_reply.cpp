// One buffer of the kernel's reply to a socket dump, any bytes: the first byte
// tells whether TCP sockets were asked for, the rest is the reply. Whatever
// it holds, reading it stays inside the buffer, gives at most one socket per
// message, and every socket gives a sound record.

#include "fuzz_support.hpp"
#include "os/socket_diag.hpp"
#include "scan/netlink_source.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ondrel;
    if (size == 0) {
        return 0;
    }
    const bool tcp = (data[0] & 1) != 0;
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<DiagSocket> sockets;
    const DiagReply read = read_diag_reply(reply, tcp, sockets);
    fuzz::check(sockets.size() <= reply.size() / (NLMSG_HDRLEN + sizeof(inet_diag_msg)),
                "more sockets than messages");
    fuzz::check(read.status != DiagReplyStatus::error || read.error > 0, "an error without errno");
    const SocketOwner owner{42, "i2pd"};
    for (const DiagSocket& socket : sockets) {
        fuzz::check(socket.tcp == tcp, "protocol");
        fuzz::check(tcp || !socket.counters, "counters of a UDP socket");
        const ConnectionRecord record = record_of(socket, &owner);
        fuzz::check_record(record);
        fuzz::check_record_round_trip(record);
        fuzz::check(record.traffic.has_value() == socket.counters.has_value(), "traffic");
    }
    return 0;
}
