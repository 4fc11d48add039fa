// A router of another account, for real: a child process that has become
// `nobody` (standing in for the i2pd account) holds real TCP and UDP sockets,
// which `ss` lists without a process, as it does for an ordinary user. The
// kernel's own socket tables still tell they are the router's.

#include "scan/router_attribution.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "os/accounts.hpp"
#include "scan/scanner.hpp"
#include "support/router_tree.hpp"

namespace ondrel {
namespace {

using testing::RouterTree;

// What the child tells of the sockets it opened (ports in host order).
struct ChildSockets {
    std::uint16_t listener = 0;  // TCP, 127.0.0.1, listening
    std::uint16_t client = 0;    // TCP, connected to the listener
    std::uint16_t udp_any = 0;   // UDP, bound to 0.0.0.0, as a transport is
    std::uint16_t udp_peer = 0;  // UDP, connected to a peer; 0 when there is no route
    in_addr udp_peer_source{};   // its own address on the way to the peer
};

std::uint16_t local_port(int fd, in_addr* address = nullptr) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    if (address != nullptr) {
        *address = bound.sin_addr;
    }
    return ntohs(bound.sin_port);
}

sockaddr_in ipv4(const char* address, std::uint16_t port) {
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    socket_address.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &socket_address.sin_addr);
    return socket_address;
}

// In the child after fork: only system calls until it ends.
[[noreturn]] void hold_sockets_as(const Account& account, int report, int hold) {
    if (::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) {
        ::_exit(1);
    }
    ChildSockets sockets;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = ipv4("127.0.0.1", 0);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0) {
        ::_exit(2);
    }
    sockets.listener = local_port(listener);
    address.sin_port = htons(sockets.listener);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::accept(listener, nullptr, nullptr) < 0) {
        ::_exit(3);
    }
    sockets.client = local_port(client);
    const int udp_any = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = ipv4("0.0.0.0", 0);
    if (::bind(udp_any, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        ::_exit(4);
    }
    sockets.udp_any = local_port(udp_any);
    // Connecting a UDP socket sends nothing: it only picks the route.
    const int udp_peer = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in peer = ipv4("198.51.100.7", 9);
    if (::connect(udp_peer, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
        sockets.udp_peer = local_port(udp_peer, &sockets.udp_peer_source);
    }
    if (::write(report, &sockets, sizeof sockets) != sizeof sockets) {
        ::_exit(5);
    }
    char end;
    while (::read(hold, &end, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

class RouterOfAnotherAccount : public ::testing::Test {
  protected:
    void TearDown() override {
        if (hold_ >= 0) {
            ::close(hold_);
        }
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (own_listener_ >= 0) {
            ::close(own_listener_);
        }
    }

    // Starts the child; false when it could not set up its sockets.
    bool start_child(const Account& account) {
        int report[2];
        int hold[2];
        if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
            return false;
        }
        child_ = ::fork();
        if (child_ == 0) {
            ::close(report[0]);
            ::close(hold[1]);
            hold_sockets_as(account, report[1], hold[0]);
        }
        ::close(report[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        const bool told = ::read(report[0], &sockets_, sizeof sockets_) == sizeof sockets_;
        ::close(report[0]);
        return told;
    }

    // A listener of this process (root's), which is no router's.
    std::uint16_t open_own_listener() {
        own_listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = ipv4("127.0.0.1", 0);
        ::bind(own_listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(own_listener_, 1);
        return local_port(own_listener_);
    }

    pid_t child_ = -1;
    int hold_ = -1;
    int own_listener_ = -1;
    ChildSockets sockets_;
};

std::string port_text(std::uint16_t port) {
    return std::to_string(port);
}

TEST_F(RouterOfAnotherAccount, ItsSocketsAreTheRoutersThroughTheKernelsTables) {
    const std::optional<Account> nobody = find_account("nobody");
    if (::geteuid() != 0 || !nobody) {
        GTEST_SKIP() << "switching to nobody needs root and a nobody account";
    }
    ASSERT_TRUE(start_child(*nobody)) << "the child could not open its sockets";
    const std::uint16_t own = open_own_listener();

    // As ss prints them to a user who may not see another account's processes.
    const std::string l = port_text(sockets_.listener);
    const std::string c = port_text(sockets_.client);
    std::string output = "tcp LISTEN 0 4 127.0.0.1:" + l + " 0.0.0.0:*\n" +
                         "tcp ESTAB 0 0 127.0.0.1:" + c + " 127.0.0.1:" + l + "\n" +
                         "tcp ESTAB 0 0 127.0.0.1:" + l + " 127.0.0.1:" + c + "\n" +
                         "udp UNCONN 0 0 0.0.0.0:" + port_text(sockets_.udp_any) + " 0.0.0.0:*\n" +
                         "tcp LISTEN 0 1 127.0.0.1:" + port_text(own) + " 0.0.0.0:*\n";
    if (sockets_.udp_peer != 0) {
        output += std::string("udp ESTAB 0 0 ") + ::inet_ntoa(sockets_.udp_peer_source) + ":" +
                  port_text(sockets_.udp_peer) + " 198.51.100.7:9\n";
    }

    RouterTree tree;
    tree.link_real_socket_tables();
    tree.add_account("i2pd", nobody->uid);
    const System system = tree.system(output);
    const RouterFinding finding = find_router(system);
    ASSERT_EQ(finding.routers.size(), 1u);
    EXPECT_TRUE(finding.routers.front().running);

    const std::string service = "I2P Router Service";
    const std::string ssu2 = "I2P Router Transport (SSU2)";
    struct Expected {
        std::string classification;
        std::string service_name;
    };
    // By local port; the client's own port is no router port, so its socket
    // is the router's by its owner alone.
    std::map<std::int64_t, Expected> expected = {
        {sockets_.listener, {"i2p_local", service}},
        {sockets_.client, {"i2p_local", service}},
        {sockets_.udp_any, {"i2p_likely", ssu2}},
    };
    if (sockets_.udp_peer != 0) {
        expected[sockets_.udp_peer] = {"i2p_likely", ssu2};
    }

    const std::vector<ConnectionRecord> records =
        ConnectionScanner(system, true, true).scan(&finding).records;
    EXPECT_EQ(records.size(), sockets_.udp_peer != 0 ? 5u : 4u);
    for (const ConnectionRecord& record : records) {
        SCOPED_TRACE(record_key(record));
        ASSERT_TRUE(expected.contains(record.local_port));
        EXPECT_EQ(record.classification.view(), expected[record.local_port].classification);
        EXPECT_EQ(record.service_name.view(), expected[record.local_port].service_name);
        EXPECT_EQ(record.process_description.view(), "I2P Router (i2pd)");
        EXPECT_FALSE(record.pid.has_value());
    }

    // Switched off, not one of them is I2P to the filter.
    EXPECT_TRUE(ConnectionScanner(system, true, false).scan(&finding).records.empty());
}

// Read over netlink, each socket comes with its owner's account: that decides,
// with no socket table under /proc to read.
TEST_F(RouterOfAnotherAccount, ItsSocketsAreTheRoutersThroughTheDumpsOwners) {
    const std::optional<Account> nobody = find_account("nobody");
    if (::geteuid() != 0 || !nobody) {
        GTEST_SKIP() << "switching to nobody needs root and a nobody account";
    }
    if (!dump_sockets().answered()) {
        GTEST_SKIP() << "the kernel does not answer socket diagnostics over netlink";
    }
    ASSERT_TRUE(start_child(*nobody)) << "the child could not open its sockets";
    const std::uint16_t own = open_own_listener();

    // The finding as a machine with socket tables gives it ...
    RouterTree found_in;
    found_in.link_real_socket_tables();
    found_in.add_account("i2pd", nobody->uid);
    const RouterFinding finding = find_router(found_in.system());
    ASSERT_EQ(finding.routers.size(), 1u);
    // ... and a scan where there are none.
    RouterTree scanned_in;
    scanned_in.add_account("i2pd", nobody->uid);
    const System system = scanned_in.system();

    const std::string service = "I2P Router Service";
    const std::string ssu2 = "I2P Router Transport (SSU2)";
    // By protocol and local port.
    std::map<std::pair<std::string, std::int64_t>, std::string> expected = {
        {{"tcp", sockets_.listener}, service},
        {{"tcp", sockets_.client}, service},
        {{"udp", sockets_.udp_any}, ssu2},
    };
    if (sockets_.udp_peer != 0) {
        expected[{"udp", sockets_.udp_peer}] = ssu2;
    }
    const auto own_records = [&](bool router_aware) {
        std::vector<ConnectionRecord> records;
        for (ConnectionRecord& record :
             ConnectionScanner(system, true, router_aware, SocketSourceChoice::netlink)
                 .scan(&finding)
                 .records) {
            const std::pair<std::string, std::int64_t> key{record.proto.str(), record.local_port};
            if (expected.contains(key) || record.local_port == own) {
                records.push_back(std::move(record));
            }
        }
        return records;
    };
    const std::vector<ConnectionRecord> records = own_records(true);
    // The listener's end of the connection shares its port.
    EXPECT_EQ(records.size(), expected.size() + 1);
    for (const ConnectionRecord& record : records) {
        SCOPED_TRACE(record_key(record));
        const auto found = expected.find({record.proto.str(), record.local_port});
        ASSERT_NE(found, expected.end());
        EXPECT_EQ(record.service_name.view(), found->second);
        EXPECT_EQ(record.process_description.view(), "I2P Router (i2pd)");
    }
    EXPECT_TRUE(own_records(false).empty());
}

}  // namespace
}  // namespace ondrel
