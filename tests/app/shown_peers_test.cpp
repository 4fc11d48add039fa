// The peer table's rows: following changed peers one change at a time gives
// exactly what a rebuild from every peer gives, for every filter and column
// sort.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/peer_filter.hpp"
#include "app/peers_index.hpp"
#include "app/shown_peers.hpp"

namespace ondrel::testing {
namespace {

namespace json = boost::json;

// Few distinct values, so that rows tie on every key but the document order;
// names mix numbers, cases and a non-ASCII letter, as a column sort sees them.
const char* const NAMES[] = {"", "10", "9", "Zeta.example", "alpha.example", "Ärger.example"};
const char* const STAMPS[] = {"2024-05-01T10:00:00+00:00", "2024-05-01T10:00:01+00:00",
                              "2024-05-02T08:00:00+00:00"};
const char* const PROCESSES[] = {"java", "i2prouter", "unknown"};

json::value random_entry(std::mt19937& random, const std::string& ip) {
    auto pick = [&random](int count) { return static_cast<int>(random() % count); };
    // One entry in twenty is no peer at all, as a hand edit may leave it.
    if (pick(20) == 0) {
        return json::value(pick(100));
    }
    const bool blocked = pick(4) == 0;
    return json::object{{"ip", ip},
                        {"last_seen", STAMPS[pick(3)]},
                        {"processes", json::array{PROCESSES[pick(3)], PROCESSES[pick(3)]}},
                        {"hit_count", pick(4)},
                        {"reconnect_count", pick(3)},
                        {"action", blocked ? "block" : "observe"},
                        {"blocked", blocked},
                        {"resolved_name", NAMES[pick(6)]},
                        {"notes", pick(5) == 0 ? "watch" : ""}};
}

std::vector<std::size_t> positions(const ShownPeers& shown) {
    std::vector<std::size_t> listed;
    for (const IndexedPeer& row : shown.rows()) {
        listed.push_back(row.position);
    }
    return listed;
}

TEST(ShownPeers, FollowingChangesEqualsRebuildingAfterRandomCycles) {
    struct Case {
        const char* label;
        const char* needle;
        std::optional<PeerSort> sort;  // none: the table's own order
    };
    const Case cases[] = {
        {"every peer, own order", "", std::nullopt},
        {"needle, own order", "java", std::nullopt},
        {"by address", "", PeerSort{PeerColumn::ip, false}},
        {"by name, descending", "", PeerSort{PeerColumn::name, true}},
        {"by hits, needle", "watch", PeerSort{PeerColumn::hits, false}},
        {"by blocked, descending", "", PeerSort{PeerColumn::blocked, true}},
        {"by last seen", "i2p", PeerSort{PeerColumn::last_seen, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const PeerFilter filter = make_peer_filter(c.needle);
        const bool descending = c.sort && c.sort->descending;

        std::mt19937 random(7);
        PeerTable peers;
        int next_ip = 0;
        auto new_ip = [&next_ip] { return "10.0.0." + std::to_string(next_ip++); };
        for (int i = 0; i < 40; ++i) {
            const std::string ip = new_ip();
            peers.put(ip, PeerEntry::from_json(random_entry(random, ip), ip));
        }
        PeersIndex index;
        index.rebuild(peers);
        ShownPeers followed;
        followed.rebuild(filter, c.sort, index.all());

        for (int cycle = 0; cycle < 60; ++cycle) {
            // Halfway, a click on another heading.
            if (cycle == 30) {
                followed.sort_by(PeerSort{PeerColumn::reconnects, !descending});
            }
            // A cycle changes some peers and meets some new ones.
            std::vector<std::string> changed;
            const int changes = static_cast<int>(random() % 8);
            for (int i = 0; i < changes; ++i) {
                const bool is_new = random() % 3 == 0;
                const std::string ip =
                    is_new ? new_ip() : "10.0.0." + std::to_string(random() % next_ip);
                peers.put(ip, PeerEntry::from_json(random_entry(random, ip), ip));
                changed.push_back(ip);
            }
            index.update(peers, changed);
            followed.apply(index.take_changes());

            ShownPeers rebuilt;
            rebuilt.rebuild(filter, followed.sort(), index.all());
            ASSERT_EQ(positions(followed), positions(rebuilt)) << "cycle " << cycle;
        }
        EXPECT_FALSE(followed.rows().empty());
    }
}

// A search that a newer key made useless gives up; one left alone gives the
// rows a rebuild without a flag gives.
TEST(ShownPeers, RebuildGivesUpOnceCancelled) {
    std::mt19937 random(11);
    PeerTable peers;
    for (int i = 0; i < 5000; ++i) {
        const std::string ip = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        peers.put(ip, PeerEntry::from_json(random_entry(random, ip), ip));
    }
    PeersIndex index;
    index.rebuild(peers);
    const std::atomic<bool> raised{true};
    const std::atomic<bool> lowered{false};
    const std::pair<const char*, std::optional<PeerSort>> cases[] = {
        {"", std::nullopt},
        {"java", std::nullopt},
        {"", PeerSort{PeerColumn::name, true}},
        {"10.0.1", PeerSort{PeerColumn::hits, false}},
    };
    for (const auto& [needle, sort] : cases) {
        SCOPED_TRACE(needle);
        const PeerFilter filter = make_peer_filter(needle);
        ShownPeers given_up;
        EXPECT_FALSE(given_up.rebuild(filter, sort, index.all(), &raised));
        ShownPeers searched;
        ASSERT_TRUE(searched.rebuild(filter, sort, index.all(), &lowered));
        ShownPeers rebuilt;
        ASSERT_TRUE(rebuilt.rebuild(filter, sort, index.all()));
        EXPECT_EQ(positions(searched), positions(rebuilt));
        EXPECT_FALSE(searched.rows().empty());
    }
}

}  // namespace
}  // namespace ondrel::testing
