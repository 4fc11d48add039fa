// The six statistics counted over a list of records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(RunningStatistics, CountsEachFigureOverTheList) {
    RunningStatistics counter;
    counter.add(record("10.0.0.1", "198.51.100.7", "ESTAB", "i2p_peer", 2));
    counter.add(record("10.0.0.1", "198.51.100.7", "ESTABLISHED", "unknown", 1));
    // Wildcard remote sides: the peer is the local address, so these two
    // are one peer, and "::0" is no wildcard.
    counter.add(record("::1", "*", "LISTEN", "java_network", 0));
    counter.add(record("::1", "::", "UNCONN", "i2p_udp", 4));
    counter.add(record("10.0.0.1", "::0", "estab", "Unknown", 0));
    const Statistics result = counter.figures();
    EXPECT_EQ(result.visible, 5);
    EXPECT_EQ(result.established, 2);
    EXPECT_EQ(result.unique_peers, 3);
    EXPECT_EQ(result.listeners, 1);
    EXPECT_EQ(result.unknown, 2);
    EXPECT_EQ(result.reconnects, 7);
}

// Each peer seen three times; taking records back lowers each figure, and a
// peer goes only with its last record.
TEST(RunningStatistics, TakingRecordsBackUndoesTheirCounts) {
    RunningStatistics counter;
    std::vector<ConnectionRecord> added;
    for (int round = 0; round < 3; ++round) {
        for (int peer = 0; peer < 5000; ++peer) {
            const std::string ip = peer % 2 == 0 ? "198.51." + std::to_string(peer / 256) + "." +
                                                       std::to_string(peer % 256)
                                                 : "2001:db8:ffff:ffff::" + std::to_string(peer);
            added.push_back(record("10.0.0.1", ip, round == 0 ? "LISTEN" : "ESTAB", "unknown", 1));
            counter.add(added.back());
        }
    }
    EXPECT_EQ(counter.figures(), (Statistics{15000, 10000, 5000, 5000, 15000, 15000}));

    // The first two rounds taken back: every peer is still there once.
    for (std::size_t i = 0; i < 10000; ++i) {
        counter.remove(added[i]);
    }
    EXPECT_EQ(counter.figures(), (Statistics{5000, 5000, 5000, 0, 5000, 5000}));
    for (std::size_t i = 10000; i < added.size(); ++i) {
        counter.remove(added[i]);
    }
    EXPECT_EQ(counter.figures(), Statistics{});
}

}  // namespace
}  // namespace ondrel::testing
