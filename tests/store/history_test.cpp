// Connection history: sightings, durations and reconnects per record key.

#include <chrono>

#include "store/store_fixture.hpp"

namespace ondrel::store_test {
namespace {

using std::chrono::seconds;

// Noon UTC. The cases below spell out stored times relative to it, such as 11:58:00 for a duration
// of 120, so a change here has to be carried into them.
const auto T0 = std::chrono::sys_days{std::chrono::May / 1 / 2024} + std::chrono::hours(12);

std::string at(seconds offset) {
    return format_utc_iso(T0 + offset);
}

using HistoryTest = StoreTest;

// One established connection K and one listener L over five cycles five
// seconds apart, then one cycle after a restart. K is absent from cycle 3, so
// its return in cycle 4 is a reconnect; after the restart the previous key set
// is empty and the stored mark alone keeps K from counting another.
TEST_F(HistoryTest, WorkedSequenceAcrossCyclesAndARestart) {
    const struct {
        const char* cycle;
        int offset;
        // When false, neither K nor L is seen in that cycle, and the row's duration is not
        // compared because there is no record to hold it.
        bool listed;
        bool restart_before;
        std::int64_t seen_count, reconnect_count;
        bool was_active;
        std::int64_t duration;
    } rows[] = {
        {"1", 0, true, false, 1, 0, true, 0},
        {"2", 5, true, false, 2, 0, true, 5},
        {"3", 10, false, false, 2, 0, false, 0},
        {"4", 15, true, false, 3, 1, true, 15},
        {"5", 20, true, false, 4, 1, true, 20},
        {"after restart", 320, true, true, 5, 1, true, 320},
    };
    auto k_record = [](int offset) {
        return make_record("198.51.100.7", "ESTAB", at(seconds(offset)));
    };
    auto l_record = [](int offset) {
        auto record = make_record("0.0.0.0", "LISTEN", at(seconds(offset)));
        record.local_port = 7657;
        record.remote_port = 0;
        return record;
    };
    // The keys are taken once and reused in each cycle, since a sighting continues an entry only
    // when it comes under the same key.
    const std::string k = record_key(k_record(0));
    const std::string l = record_key(l_record(0));

    auto store = open_store();
    KeySet previous;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cycle);
        if (row.restart_before) {
            commit(*store);  // the restart replays the journal
            store = open_store();
            previous.clear();
        }
        KeySet current;
        if (row.listed) {
            auto record = k_record(row.offset);
            // Fills the record from the entry as well as changing the entry. It needs the keys of
            // the cycle before, so previous may be replaced only after both updates.
            store->update_connection_history(k, record, previous);
            current.insert(k);
            // first_seen survives the gap in cycle 3, so durations span it: cycle 4 gives 15 - 0 =
            // 15 seconds.
            EXPECT_EQ(record.first_seen, at(seconds(0)));
            EXPECT_EQ(record.last_seen, at(seconds(row.offset)));
            EXPECT_EQ(record.duration_seconds, row.duration);
            EXPECT_EQ(record.reconnect_count, row.reconnect_count);

            auto listener = l_record(row.offset);
            store->update_connection_history(l, listener, previous);
            current.insert(l);
            // The listener is missing from cycle 3 too, but LISTEN is not an active state, so its
            // return is no reconnect.
            EXPECT_EQ(listener.reconnect_count, 0);
        }
        // Comes after the updates, when current is complete. In cycle 3 current is empty and this
        // clears K's mark; with the mark still true, the return in cycle 4 would not count.
        store->mark_inactive_connections(current);
        previous = current;

        const auto entry = store->history_json().at(k);
        EXPECT_EQ(entry.at("seen_count"), row.seen_count);
        EXPECT_EQ(entry.at("reconnect_count"), row.reconnect_count);
        EXPECT_EQ(entry.at("was_active"), row.was_active);
        EXPECT_EQ(store->history_json().at(l).at("was_active"), false);
        EXPECT_EQ(store->history_json().at(l).at("reconnect_count"), 0);
    }
}

// One update of the entry stored under "k" (text given, or none) by a record
// observed at 12:00:00 in the given state, with "k" not in the previous key set.
TEST_F(HistoryTest, StoredEntriesOfEveryShapeAreUpdatedInPlace) {
    const std::string now = at(seconds(0));
    const struct {
        const char* name;
        const char* stored;  // the whole document, or nullptr for none
        const char* state;
        const char* expected;  // the whole document afterwards
        // What the record receives, with N for the observed time. It can differ from the document:
        // with no stored first_seen the record gets N, while the entry gains no such member.
        const char* first_seen;
        std::int64_t duration, reconnects;
    } cases[] = {
        {"first sighting, active", nullptr, "ESTAB",
         R"({"k": {"first_seen": "N", "last_seen": "N", "seen_count": 1, "reconnect_count": 0,
                   "was_active": true}})",
         "N", 0, 0},
        {"first sighting, listener", nullptr, "LISTEN",
         R"({"k": {"first_seen": "N", "last_seen": "N", "seen_count": 1, "reconnect_count": 0,
                   "was_active": false}})",
         "N", 0, 0},
        {"return after a gap, unknown member kept in place",
         R"({"k": {"first_seen": "2024-05-01T11:58:00+00:00", "tag": 1, "last_seen": "x",
                   "seen_count": 2, "reconnect_count": 0, "was_active": false}})",
         "ESTAB",
         R"({"k": {"first_seen": "2024-05-01T11:58:00+00:00", "tag": 1, "last_seen": "N",
                   "seen_count": 3, "reconnect_count": 1, "was_active": true}})",
         "2024-05-01T11:58:00+00:00", 120, 1},
        {"state other than active never counts",
         R"({"k": {"first_seen": "2024-05-01T11:59:00+00:00", "seen_count": 5}})", "TIME-WAIT",
         R"({"k": {"first_seen": "2024-05-01T11:59:00+00:00", "seen_count": 6,
                   "last_seen": "N", "was_active": false}})",
         "2024-05-01T11:59:00+00:00", 60, 0},
        {"first_seen without offset is taken as UTC",
         R"({"k": {"first_seen": "2024-05-01T11:59:30", "seen_count": 1, "was_active": true}})",
         "ESTAB",
         R"({"k": {"first_seen": "2024-05-01T11:59:30", "seen_count": 2, "was_active": true,
                   "last_seen": "N"}})",
         "2024-05-01T11:59:30", 30, 0},
        {"first_seen not a time gives duration 0 and stays as it is",
         R"({"k": {"first_seen": "yesterday", "seen_count": 1, "was_active": true}})", "ESTAB",
         R"({"k": {"first_seen": "yesterday", "seen_count": 2, "was_active": true,
                   "last_seen": "N"}})",
         "yesterday", 0, 0},
        {"first_seen in the future gives duration 0",
         R"({"k": {"first_seen": "2024-05-01T12:00:09+00:00", "seen_count": 1}})", "ESTAB",
         R"({"k": {"first_seen": "2024-05-01T12:00:09+00:00", "seen_count": 2,
                   "reconnect_count": 1, "last_seen": "N", "was_active": true}})",
         "2024-05-01T12:00:09+00:00", 0, 1},
        {"missing first_seen is not added",
         R"({"k": {"seen_count": 1, "was_active": true, "reconnect_count": 4}})", "ESTAB",
         R"({"k": {"seen_count": 2, "was_active": true, "reconnect_count": 4,
                   "last_seen": "N"}})",
         "N", 0, 4},
        {"value that is not an object starts over in its place", R"({"a": 1, "k": [1, 2], "z": 2})",
         "ESTAB",
         R"({"a": 1, "k": {"first_seen": "N", "last_seen": "N", "seen_count": 1,
                           "reconnect_count": 0, "was_active": true}, "z": 2})",
         "N", 0, 0},
    };
    // Puts the observed time in place of each quoted N. The quotes keep other letters N untouched,
    // and the loop ends because the inserted time contains no quoted N.
    auto fill_now = [&](std::string text) {
        for (std::size_t at = text.find("\"N\""); at != std::string::npos;
             at = text.find("\"N\"")) {
            text.replace(at, 3, "\"" + now + "\"");
        }
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for each case, so that no file of an earlier case is loaded. It is declared
        // before the store and therefore destroyed after it.
        ondrel::testing::TempDir case_home;
        const auto case_paths = DataPaths::for_home(case_home.path());
        // Without a stored text no file is written, and the store starts from an absent document.
        if (c.stored != nullptr) {
            ondrel::testing::write_file(case_paths.connection_history_path, c.stored);
        }
        JSONStore store(case_paths);
        auto record = make_record("198.51.100.7", c.state, now);
        // With no previous keys, an active sighting counts as a reconnect unless the entry starts
        // afresh or its mark is true. In the return after a gap, 11:58:00 to 12:00:00 gives 120
        // seconds, seen_count goes from 2 to 3 and reconnect_count from 0 to 1.
        store.update_connection_history("k", record, {});
        EXPECT_EQ(compact(store.history_json()), compact(fill_now(c.expected)));
        EXPECT_EQ(record.first_seen, std::string(c.first_seen) == "N" ? now : c.first_seen);
        EXPECT_EQ(record.last_seen, now);
        // Not below 0: a first_seen of 12:00:09 against 12:00:00 gives 0 rather than -9.
        EXPECT_EQ(record.duration_seconds, c.duration);
        EXPECT_EQ(record.reconnect_count, c.reconnects);
    }
}

// The first sighting finds the mark false and counts a reconnect, which also sets the mark; the
// second, with the previous keys still empty, finds it true and counts none.
TEST_F(HistoryTest, KeyListedTwiceInOneCycleCountsAtMostOneReconnect) {
    write(paths.connection_history_path,
          R"({"k": {"first_seen": "2024-05-01T11:00:00+00:00", "seen_count": 3,
                    "reconnect_count": 0, "was_active": false}})");
    auto store = open_store();
    for (int i = 0; i < 2; ++i) {
        auto record = make_record("198.51.100.7", "ESTAB", at(seconds(i)));
        store->update_connection_history("k", record, {});
        EXPECT_EQ(record.reconnect_count, 1);
    }
    // Each sighting is counted, unlike reconnects: 3 + 2 = 5.
    EXPECT_EQ(store->history_json().at("k").at("seen_count"), 5);
}

// The name belongs to the peer rather than the connection: it is saved under the address, and the
// first sighting of a new record key still picks it up.
TEST_F(HistoryTest, RecordTakesTheStoredNameOfItsPeer) {
    auto store = open_store();
    store->save_resolved_name("198.51.100.7", "peer.example");
    auto record = make_record();
    store->update_connection_history(record_key(record), record, {});
    EXPECT_EQ(record.resolved_name, "peer.example");
}

// An unlisted object ends with the mark false whatever it held: a missing mark is added after the
// other members, and "yes" is replaced. Other members are kept, and a value that is no object is
// left as it is.
TEST_F(HistoryTest, MarkInactiveClearsOnlyUnlistedEntries) {
    write(paths.connection_history_path, R"({
        "listed": {"was_active": true},
        "gone": {"was_active": true, "x": 1},
        "no mark": {"seen_count": 1},
        "odd mark": {"was_active": "yes"},
        "not an object": 7,
        "already clear": {"was_active": false}
    })");
    auto store = open_store();
    store->mark_inactive_connections(KeySet{"listed"});
    EXPECT_EQ(compact(store->history_json()), compact(R"({
        "listed": {"was_active": true},
        "gone": {"was_active": false, "x": 1},
        "no mark": {"seen_count": 1, "was_active": false},
        "odd mark": {"was_active": false},
        "not an object": 7,
        "already clear": {"was_active": false}
    })"));
}

}  // namespace
}  // namespace ondrel::store_test
