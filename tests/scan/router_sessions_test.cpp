// The router's sessions added to a reading of the socket table.

#include "scan/router_sessions.hpp"

#include <gtest/gtest.h>

#include "scan/router_config.hpp"
#include "scan/socket_table_parser.hpp"

namespace ondrel {
namespace {

// Uses EXPECT and not ASSERT because gtest's fatal checks work only in functions that return void.
// If the line gives no record, the failure names the line and the test goes on with a default
// record.
ConnectionRecord socket_line(const char* line) {
    std::optional<ConnectionRecord> record = parse_ss_line(line);
    EXPECT_TRUE(record.has_value()) << line;
    return record.value_or(ConnectionRecord{});
}

// The tcp and udp entries share port 19001, so a session's port alone cannot say which entry it
// belongs to. The service names checked in the tests depend on the udp one being picked for SSU2.
FoundRouter i2pd_router() {
    FoundRouter router;
    router.kind = RouterKind::i2pd;
    router.running = true;
    router.ports = {{"tcp", 19001, std::string(ROUTER_TCP_TRANSPORT_NAME), false},
                    {"udp", 19001, std::string(ROUTER_UDP_TRANSPORT_NAME), false}};
    return router;
}

// The router's UDP socket as the attribution leaves it.
ConnectionRecord ssu2_socket(const char* line) {
    ConnectionRecord socket = socket_line(line);
    socket.service_name = SharedText(ROUTER_UDP_TRANSPORT_NAME);
    socket.process_description = SharedText("I2P Router (i2pd)");
    socket.classification = SharedText("i2p_likely");
    return socket;
}

SocketTraffic traffic(std::uint64_t bytes_in, std::uint64_t bytes_out) {
    SocketTraffic counted;
    counted.bytes_in = bytes_in;
    counted.bytes_out = bytes_out;
    return counted;
}

// The sent count comes before the received one, the reverse of traffic(). A session made with
// 92271, 80480 must therefore end up equal to traffic(80480, 92271).
ConsoleSession ssu2(const char* address, std::int64_t port, std::uint64_t sent,
                    std::uint64_t received) {
    return {"SSU2", "9qxm", address, port, false, sent, received};
}

TEST(RouterSessions, EverySsu2SessionBecomesARecordOnTheRoutersSocket) {
    std::vector<ConnectionRecord> records = {
        ssu2_socket("udp UNCONN 0 0 0.0.0.0:19001 0.0.0.0:* users:((\"i2pd\",pid=42,fd=9))"),
        ssu2_socket("udp UNCONN 0 0 [::]:19001 [::]:* users:((\"i2pd\",pid=42,fd=10))"),
    };
    // The repeated session agrees with the first in every field. The new records follow the
    // existing ones in session order, which the indexes below rely on.
    add_router_sessions(records,
                        {ssu2("10.77.0.3", 19003, 92271, 80480), ssu2("2001:db8::3", 19003, 5, 6),
                         // listed twice: one record all the same
                         ssu2("10.77.0.3", 19003, 92271, 80480)},
                        i2pd_router());
    // Two sockets plus two distinct sessions make four. The check is fatal because records[2] and
    // records[3] are read next.
    ASSERT_EQ(records.size(), 4u);

    // This reference must be taken after add_router_sessions, since appending to the vector may
    // move its elements.
    const ConnectionRecord& v4 = records[2];
    EXPECT_EQ(v4.proto.view(), "udp");
    EXPECT_EQ(v4.state.view(), "ESTAB");
    EXPECT_EQ(v4.local_ip.view(), "0.0.0.0");
    EXPECT_EQ(v4.local_port, 19001);
    EXPECT_EQ(v4.remote_ip.view(), "10.77.0.3");
    EXPECT_EQ(v4.remote_port, 19003);
    // Both sockets carry pid 42, so this shows that the owner is copied but not from which socket.
    // The local address tells that.
    EXPECT_EQ(v4.pid, 42);
    EXPECT_EQ(v4.service_name.view(), "I2P Router Transport (SSU2)");
    EXPECT_EQ(v4.process_description.view(), "I2P Router (i2pd)");
    EXPECT_EQ(v4.classification.view(), "i2p_likely");
    EXPECT_EQ(v4.traffic, traffic(80480, 92271));
    ASSERT_TRUE(v4.router_peer.has_value());
    EXPECT_EQ(v4.router_peer->peer_hash.view(), "9qxm");
    EXPECT_EQ(peer_ip_for_record(v4), "10.77.0.3");
    // Each session is a connection of its own in the history.
    EXPECT_NE(record_key(v4), record_key(records[0]));

    // The IPv6 peer has to be paired with the [::] socket even though the IPv4 one is listed
    // first.
    const ConnectionRecord& v6 = records[3];
    EXPECT_EQ(v6.local_ip.view(), "::");
    EXPECT_EQ(v6.remote_ip.view(), "2001:db8::3");
}

// With an empty table there is no socket to copy from, so the local port 19001 can only come from
// the router's udp entry. The pid stays empty, while the service name and description are still
// filled in.
TEST(RouterSessions, WithoutTheSocketTheRoutersPortStandsIn) {
    std::vector<ConnectionRecord> records;
    add_router_sessions(records, {ssu2("10.77.0.3", 19003, 1, 2)}, i2pd_router());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].local_ip.view(), "0.0.0.0");
    EXPECT_EQ(records[0].local_port, 19001);
    EXPECT_EQ(records[0].state.view(), "ESTAB");
    EXPECT_FALSE(records[0].pid.has_value());
    EXPECT_EQ(records[0].action.view(), "observe");
    EXPECT_EQ(records[0].service_name.view(), "I2P Router Transport (SSU2)");
    EXPECT_EQ(records[0].process_description.view(), "I2P Router (i2pd)");
}

// An NTCP2 session marks the TCP record with the same remote address and port and adds none of its
// own, so three records stay three. Port 58255 finds no session and stays unmarked.
TEST(RouterSessions, Ntcp2SessionsGiveTheirSocketThePeersHash) {
    std::vector<ConnectionRecord> records = {
        socket_line("tcp ESTAB 0 0 10.77.0.1:19001 10.77.0.2:58254"),
        // the same peer through an IPv6 socket, printed mapped
        socket_line("tcp ESTAB 0 0 [::ffff:10.77.0.1]:19001 [::ffff:10.77.0.4]:54940"),
        // another port of the same peer: another connection
        socket_line("tcp ESTAB 0 0 10.77.0.1:19001 10.77.0.2:58255"),
    };
    // Gives this socket a count before the sessions are added. Had the router's numbers replaced
    // it, the result would be traffic(2, 1).
    records[1].traffic = traffic(7, 8);
    add_router_sessions(records,
                        {{"NTCP2", "wWYA", "10.77.0.2", 58254, false, 57354, 50663},
                         {"NTCP2", "OOC6", "10.77.0.4", 54940, true, 1, 2}},
                        i2pd_router());
    ASSERT_EQ(records.size(), 3u);
    ASSERT_TRUE(records[0].router_peer.has_value());
    EXPECT_EQ(records[0].router_peer->peer_hash.view(), "wWYA");
    EXPECT_EQ(records[0].router_peer->transport.view(), "NTCP2");
    // The router's count where the source has none, the kernel's where it has.
    EXPECT_EQ(records[0].traffic, traffic(50663, 57354));
    ASSERT_TRUE(records[1].router_peer.has_value());
    EXPECT_TRUE(records[1].router_peer->outgoing);
    EXPECT_EQ(records[1].traffic, traffic(7, 8));
    EXPECT_FALSE(records[2].router_peer.has_value());
}

// An empty text is valid and gives the default console, while "enabled = false" gives none at all.
// Callers can thus tell a console left at its defaults from one switched off.
TEST(RouterSessions, TheConsoleOfI2pdConf) {
    struct Case {
        const char* text;
        std::optional<RouterConsoleAccess> console;
    };
    RouterConsoleAccess with_login{"::1", 7071, true, "admin", "s3cret"};
    const Case cases[] = {
        {"", RouterConsoleAccess{}},
        {"[http]\naddress = ::1\nport = 7071\nauth = true\nuser = admin\npass = s3cret\n",
         with_login},
        {"[http]\nenabled = false\n", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        const RouterPorts ports = read_i2pd_conf(test.text);
        EXPECT_EQ(ports.error, "");
        EXPECT_EQ(ports.console, test.console);
    }
}

}  // namespace
}  // namespace ondrel
