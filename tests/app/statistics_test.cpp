// The six statistics counted over a list of records.

#include <gtest/gtest.h>

#include <string>

#include "app/statistics.hpp"

namespace ondrel::testing {
namespace {

ConnectionRecord record(const std::string& local_ip, const std::string& remote_ip,
                        const std::string& state, const std::string& classification,
                        std::int64_t reconnects) {
    ConnectionRecord r;
    r.local_ip = local_ip;
    r.remote_ip = remote_ip;
    r.state = state;
    r.classification = classification;
    r.reconnect_count = reconnects;
    return r;
}

TEST(StatisticsCounter, CountsEachFigureOverTheList) {
    StatisticsCounter counter;
    counter.add(record("10.0.0.1", "198.51.100.7", "ESTAB", "i2p_peer", 2));
    counter.add(record("10.0.0.1", "198.51.100.7", "ESTABLISHED", "unknown", 1));
    // Wildcard remote sides: the peer is the local address, so these two
    // are one peer, and "::0" is no wildcard.
    counter.add(record("::1", "*", "LISTEN", "java_network", 0));
    counter.add(record("::1", "::", "UNCONN", "i2p_udp", 4));
    counter.add(record("10.0.0.1", "::0", "estab", "Unknown", 0));
    const Statistics result = counter.result();
    EXPECT_EQ(result.visible, 5);
    EXPECT_EQ(result.established, 2);
    EXPECT_EQ(result.unique_peers, 3);
    EXPECT_EQ(result.listeners, 1);
    EXPECT_EQ(result.unknown, 2);
    EXPECT_EQ(result.reconnects, 7);
}

// Enough addresses to make the table of distinct peers grow several times,
// each seen three times, long IPv6 texts among them.
TEST(StatisticsCounter, CountsDistinctPeersAcrossGrowth) {
    StatisticsCounter counter;
    for (int round = 0; round < 3; ++round) {
        for (int peer = 0; peer < 5000; ++peer) {
            const std::string ip = peer % 2 == 0 ? "198.51." + std::to_string(peer / 256) + "." +
                                                       std::to_string(peer % 256)
                                                 : "2001:db8:ffff:ffff::" + std::to_string(peer);
            counter.add(record("10.0.0.1", ip, "ESTAB", "i2p_peer", 0));
        }
    }
    counter.add(record("", "", "", "", 0));
    EXPECT_EQ(counter.result().visible, 15001);
    EXPECT_EQ(counter.result().unique_peers, 5001);
}

}  // namespace
}  // namespace ondrel::testing
