// Run inside router r1's namespace of the private network of tools/i2p-testnet
// (by router_testnet.sh, which starts and stops it): the scanner and the
// console reader list every peer router of r1, over both transports, with
// bytes that grow while traffic flows.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "scan/router_config.hpp"
#include "scan/router_console_reader.hpp"
#include "scan/scanner.hpp"

namespace ondrel {
namespace {

struct PeerSeen {
    std::set<std::string> transports;
    std::uint64_t bytes = 0;  // both ways, over all its sessions
};
using PeersSeen = std::map<std::string, PeerSeen>;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

// r1 as the finder would give it: its process, its transports, its console.
RouterFinding router_r1() {
    FoundRouter router;
    router.kind = RouterKind::i2pd;
    router.running = true;
    std::ifstream pid_file(environment("ONDREL_TESTNET_STATE") + "/r1/pid");
    pid_t pid = 0;
    pid_file >> pid;
    EXPECT_GT(pid, 0) << "no pid file of r1";
    router.pids = {pid};
    router.ports = {{"tcp", 19001, std::string(ROUTER_TCP_TRANSPORT_NAME), false},
                    {"udp", 19001, std::string(ROUTER_UDP_TRANSPORT_NAME), false},
                    {"tcp", 7070, "I2P Router Console", true}};
    router.console = RouterConsoleAccess{};
    RouterFinding finding;
    finding.routers.push_back(std::move(router));
    return finding;
}

PeersSeen one_cycle(const ConnectionScanner& scanner, RouterConsoleReader& reader,
                    const RouterFinding& finding) {
    ScanResult scan = scanner.scan(&finding);
    EXPECT_FALSE(scan.failed()) << scan.failure;
    for (const std::string& line : reader.read(finding, scan.records)) {
        ADD_FAILURE() << line;
    }
    PeersSeen peers;
    for (const ConnectionRecord& record : scan.records) {
        if (!record.router_peer) {
            continue;
        }
        PeerSeen& peer = peers[peer_ip_for_record(record)];
        peer.transports.insert(record.router_peer->transport.str());
        if (record.traffic) {
            peer.bytes += record.traffic->bytes_in + record.traffic->bytes_out;
        }
    }
    return peers;
}

bool lists(const PeersSeen& peers, const std::string& address, const std::string& transport) {
    const auto found = peers.find(address);
    return found != peers.end() && found->second.transports.contains(transport) &&
           found->second.bytes > 0;
}

// Cycles every half second until `done` holds for what one lists, for at
// most `limit`; gives the last listing.
template <typename Done>
PeersSeen cycle_until(const ConnectionScanner& scanner, RouterConsoleReader& reader,
                      const RouterFinding& finding, std::chrono::seconds limit, Done done) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    PeersSeen peers = one_cycle(scanner, reader, finding);
    while (!done(peers) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        peers = one_cycle(scanner, reader, finding);
    }
    return peers;
}

TEST(RouterTestnet, ListsEveryPeerRouterOverBothTransportsWithGrowingBytes) {
    if (environment("ONDREL_TESTNET_TOOL").empty()) {
        GTEST_SKIP() << "runs inside the test network, started by router_testnet.sh";
    }
    const RouterFinding finding = router_r1();
    const ConnectionScanner scanner(real_system());
    RouterConsoleReader reader(real_system());

    // r2 speaks NTCP2 only, r3 SSU2 only; r4 and r5 (i2pd 2.45.1) open NTCP2
    // sessions to the floodfill r1.
    const std::pair<const char*, const char*> expected[] = {{"10.77.0.2", "NTCP2"},
                                                            {"10.77.0.3", "SSU2"},
                                                            {"10.77.0.4", "NTCP2"},
                                                            {"10.77.0.5", "NTCP2"}};
    auto all_listed = [&expected](const PeersSeen& peers) {
        for (const auto& [address, transport] : expected) {
            if (!lists(peers, address, transport)) {
                return false;
            }
        }
        return true;
    };
    const PeersSeen before =
        cycle_until(scanner, reader, finding, std::chrono::seconds(90), all_listed);
    for (const auto& [address, transport] : expected) {
        EXPECT_TRUE(lists(before, address, transport)) << address << " over " << transport;
    }
    ASSERT_TRUE(reader.status().has_value());
    EXPECT_GE(reader.status()->routers.value_or(0), 3);

    // The test site on r3, fetched through r2's proxy.
    const std::string traffic = environment("ONDREL_TESTNET_TOOL") + " traffic 3 >&2";
    EXPECT_EQ(std::system(traffic.c_str()), 0);
    auto grown = [&before](const PeersSeen& peers) {
        for (const char* address : {"10.77.0.2", "10.77.0.3"}) {
            const auto now = peers.find(address);
            if (now == peers.end() || now->second.bytes <= before.at(address).bytes) {
                return false;
            }
        }
        return true;
    };
    const PeersSeen after = cycle_until(scanner, reader, finding, std::chrono::seconds(60), grown);
    EXPECT_TRUE(grown(after)) << "the sessions' bytes did not grow";
}

}  // namespace
}  // namespace ondrel
