// The bound on the history at work in the application, at a fixed clock: a
// pruning at start-up and when the bound is changed, what it says, and the
// peer table and the files that follow it.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "app/application.hpp"
#include "app_test_support.hpp"
#include "support/test_support.hpp"

namespace ondrel::testing {
namespace {

namespace json = boost::json;

// The entries are dealt to the peers in turn, so each peer has 20000 / 200 = 100 of them. The
// messages expected below rest on that: 100 old peers less the blocked one give 99 peers and 99 *
// 100 = 9900 entries to remove. Changing any of the three counts changes those texts.
constexpr int HISTORY_ENTRIES = 20000;
constexpr int PEERS = 200;
// Peers below this number were last seen long ago; peer 0 is blocked.
constexpr int OLD_PEERS = 100;
// 59 days and 14 hours before NOW: past a bound of 30 days, within one of 90. The tests need it to
// stay between the two.
const char* const OLD = "2024-05-01T10:00:00.000000+00:00";
const char* const RECENT = "2024-06-29T10:00:00.000000+00:00";
const char* const NOW = "2024-06-30T00:00:00+00:00";

// The remainder keeps the last octet within 0 to 199, so entry 205 belongs to 198.51.100.5.
std::string peer_ip(int n) {
    return "198.51.100." + std::to_string(n % PEERS);
}

// The local port makes each key unique, running from 20000 to 39999, which still fits a port
// number. Two equal keys would merge into one member of the history object and upset the counts.
std::string key_of(int n) {
    return "tcp|192.168.1.20:" + std::to_string(20000 + n) + "|" + peer_ip(n % PEERS) +
           ":15365|2211|ESTAB";
}

// Takes an entry's number as well as a peer's: entry 250 is peer 50 and old, entry 350 is peer 150
// and recent.
bool is_old(int peer) {
    return peer % PEERS < OLD_PEERS;
}

class HistoryPruningTest : public ::testing::Test {
  protected:
    TempDir home;
    DataPaths paths = DataPaths::for_home(home.path());

    // Must run before the application is constructed, which reads these files.
    void write_store(std::int64_t history_days) {
        ensure_dirs(paths);
        json::object history;
        for (int n = 0; n < HISTORY_ENTRIES; ++n) {
            // Everything was first seen at OLD, the recent entries too, so a pruning that went by
            // first_seen instead of last_seen would remove too much and fail the tests.
            history[key_of(n)] = json::object{{"first_seen", OLD},
                                              {"last_seen", is_old(n) ? OLD : RECENT},
                                              {"seen_count", 2},
                                              {"reconnect_count", 0},
                                              {"was_active", false}};
        }
        save_json(paths.connection_history_path, history);
        json::object peers;
        for (int n = 0; n < PEERS; ++n) {
            peers[peer_ip(n)] = json::object{
                {"ip", peer_ip(n)}, {"first_seen", OLD}, {"last_seen", is_old(n) ? OLD : RECENT}};
        }
        save_json(paths.peers_path, peers);
        json::object config = JSONStore::default_config();
        config["history_days"] = history_days;
        save_json(paths.config_path, config);
        // Peer 0 is old by its dates, so only this entry keeps it and its 100 connections.
        save_json(paths.blocklist_path, json::object{{"ips", json::array{peer_ip(0)}}});
    }

    // With the real clock, RECENT would itself be older than 30 days and every peer but the
    // blocked one would go.
    static System at_fixed_time() {
        System system = own_system();
        system.utc_now = [] { return *instant_of(TimeText(NOW)); };
        return system;
    }

    // Gives the first pruning message, so a test that expects one pruning also notices an earlier
    // one with another text. The fallback text makes a missing message show up as a plain
    // mismatch.
    static std::string pruned_text(OndrelApp& app) {
        const std::vector<UiMessage> messages =
            take_until(app, [](const std::vector<UiMessage>& taken) {
                return count_kind(taken, "history_pruned") > 0;
            });
        for (const UiMessage& message : messages) {
            if (message_kind(message) == "history_pruned") {
                return text_of(message);
            }
        }
        return "no pruning";
    }

    // What survives: the recent peers and the blocked one, with their
    // connections, in the files' order.
    static std::vector<std::string> kept_keys() {
        // Counts upwards as write_store does, since the comparison is of ordered lists: 10000
        // recent keys and 100 of peer 0.
        std::vector<std::string> keys;
        for (int n = 0; n < HISTORY_ENTRIES; ++n) {
            if (!is_old(n) || n % PEERS == 0) {
                keys.push_back(key_of(n));
            }
        }
        return keys;
    }
};

TEST_F(HistoryPruningTest, StartUpPrunesWhatIsOlderThanTheBound) {
    write_store(30);
    OndrelApp app(paths, at_fixed_time());
    EXPECT_EQ(pruned_text(app),
              "Removed 9900 connection history entries and 99 peers not seen for 30 days");
    // The peer table drops the rows of the peers that went.
    EXPECT_EQ(app.all_peers().size(), static_cast<std::size_t>(PEERS - OLD_PEERS + 1));
    std::size_t dropped = 0;
    // A change whose peer is null stands for a row that went; the other changes are not counted.
    for (const IndexedPeer& change : app.take_peer_changes()) {
        dropped += change.peer == nullptr ? 1 : 0;
    }
    EXPECT_EQ(dropped, static_cast<std::size_t>(OLD_PEERS - 1));
    // The files are read only after closing has reported success.
    ASSERT_TRUE(app.on_close());

    EXPECT_EQ(keys_of(read_json(paths.connection_history_path)), kept_keys());
    EXPECT_EQ(keys_of(read_json(paths.peers_path)).size(),
              static_cast<std::size_t>(PEERS - OLD_PEERS + 1));
}

TEST_F(HistoryPruningTest, ANarrowerBoundPrunesAtOnceAndIsKept) {
    // At 90 days nothing is old enough; at 30, the same as above.
    write_store(90);
    OndrelApp app(paths, at_fixed_time());
    EXPECT_EQ(app.history_days(), 90);
    ASSERT_TRUE(app.store_history_days(30));
    EXPECT_EQ(pruned_text(app),
              "Removed 9900 connection history entries and 99 peers not seen for 30 days");
    ASSERT_TRUE(app.on_close());
    EXPECT_EQ(read_json(paths.config_path).at("history_days"), 30);
    EXPECT_EQ(keys_of(read_json(paths.connection_history_path)), kept_keys());
}

// Before a narrower bound is stored, the pruner's worker counts what it
// would remove, and removes nothing.
TEST_F(HistoryPruningTest, ACountSaysWhatABoundWouldRemoveAndRemovesNothing) {
    // With 0 days stored, start-up prunes nothing although half the peers are old, so the count
    // finds the whole store.
    write_store(0);
    OndrelApp app(paths, at_fixed_time());
    app.count_history_removal(30);
    const std::vector<UiMessage> messages =
        take_until(app, [](const std::vector<UiMessage>& taken) {
            return count_kind(taken, "history_counted") > 0;
        });
    ASSERT_EQ(count_kind(messages, "history_counted"), 1u);
    EXPECT_EQ(count_kind(messages, "history_pruned"), 0u);
    for (const UiMessage& message : messages) {
        if (message_kind(message) == "history_counted") {
            EXPECT_EQ(text_of(message),
                      "Remove 9,900 connection history entries and 99 peers not "
                      "seen for 30 days? This cannot be undone.");
        }
    }
    // Counting leaves the stored bound as it was; store_history_days is what changes it.
    EXPECT_EQ(app.history_days(), 0);
    EXPECT_EQ(app.all_peers().size(), static_cast<std::size_t>(PEERS));
    ASSERT_TRUE(app.on_close());
    EXPECT_EQ(keys_of(read_json(paths.connection_history_path)).size(),
              static_cast<std::size_t>(HISTORY_ENTRIES));
}

// The question's numbers with thousands separators, and the singular for one.
TEST(HistoryRemovalQuestion, SaysHowManyInWordsForOneOrMany) {
    // 999 and 1000 lie on either side of the first separator, 12345678 needs two, and zero takes
    // the plural.
    const struct {
        HistoryCounted counted;
        const char* text;
    } cases[] = {
        {{100000, 8000, 30},
         "Remove 100,000 connection history entries and 8,000 peers not seen for 30 days? "
         "This cannot be undone."},
        {{1, 1, 1},
         "Remove 1 connection history entry and 1 peer not seen for 1 day? This cannot be undone."},
        {{12345678, 0, 365},
         "Remove 12,345,678 connection history entries and 0 peers not seen for 365 days? "
         "This cannot be undone."},
        {{999, 1000, 90},
         "Remove 999 connection history entries and 1,000 peers not seen for 90 days? "
         "This cannot be undone."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(history_removal_question(c.counted), c.text);
    }
}

}  // namespace
}  // namespace ondrel::testing
