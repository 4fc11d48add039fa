// The sockets whose owner is never signalled: listeners, and peer addresses
// that are a loopback, a wildcard or one of this machine's own.

#include <gtest/gtest.h>

#include "store/signal_rules.hpp"

namespace ondrel {
namespace {

// Checks the reason, if there is one, for not signalling the owner of a socket.
// address_not_to_signal judges a single address text against the machine's own addresses, and
// reason_not_to_signal judges a whole ConnectionRecord, looking at its state as well as its remote
// address. machine() supplies the same three own addresses to both tests, and an empty optional
// means that no rule applies.
std::vector<IpAddress> machine() {
    return {*ip_address_from_text("192.168.1.20"), *ip_address_from_text("fe80::1"),
            *ip_address_from_text("2001:db8::20")};
}

TEST(SignalRules, AddressesThatAreNeverSignalled) {
    const struct {
        const char* ip;
        std::optional<std::string> reason;
    } cases[] = {
        {"127.0.0.1", "it is a loopback address"},
        {"127.45.6.7", "it is a loopback address"},
        {"::1", "it is a loopback address"},
        {"[::1]", "it is a loopback address"},
        {"::ffff:127.0.0.1", "it is a loopback address"},
        {"0.0.0.0", "it is a wildcard address"},
        {"::", "it is a wildcard address"},
        {"::0", "it is a wildcard address"},
        {"*", "it is a wildcard address"},
        {"::ffff:0.0.0.0", "it is a wildcard address"},
        {"192.168.1.20", "it is an address of this machine"},
        {"::ffff:192.168.1.20", "it is an address of this machine"},
        {"fe80::1%eth0", "it is an address of this machine"},
        {"[2001:db8::20]", "it is an address of this machine"},
        {"192.168.1.21", std::nullopt},
        {"198.51.100.7", std::nullopt},
        {"128.0.0.1", std::nullopt},
        {"2001:db8::21", std::nullopt},
        {"::2", std::nullopt},
        {"not an address", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        EXPECT_EQ(address_not_to_signal(c.ip, machine()), c.reason);
    }
}

TEST(SignalRules, SocketsWithoutAPeerAreListening) {
    const struct {
        const char* name;
        const char* state;
        const char* local_ip;
        const char* remote_ip;
        std::optional<std::string> reason;
    } cases[] = {
        {"listener on a public address", "LISTEN", "203.0.113.5", "0.0.0.0",
         "the socket is listening"},
        {"listener shown with a remote address", "LISTEN", "203.0.113.5", "198.51.100.7",
         "the socket is listening"},
        {"unconnected udp socket", "UNCONN", "203.0.113.5", "*", "the socket is listening"},
        {"IPv6 listener", "LISTEN", "2001:db8::5", "::", "the socket is listening"},
        {"connection to another machine", "ESTAB", "192.168.1.20", "198.51.100.7", std::nullopt},
        {"connection to this machine", "ESTAB", "198.51.100.7", "192.168.1.20",
         "it is an address of this machine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRecord record;
        record.proto = "tcp";
        record.state = c.state;
        record.local_ip = c.local_ip;
        record.remote_ip = c.remote_ip;
        EXPECT_EQ(reason_not_to_signal(record, machine()), c.reason);
    }
}

}  // namespace
}  // namespace ondrel
