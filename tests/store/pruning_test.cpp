// Bounding the history at a fixed cutoff: which connection history entries
// and peers expire, that the rest keep their order, and that the journal
// brings a pruning back after a restart exactly as it was in memory.

#include <fstream>
#include <system_error>

#include "core/peer_action.hpp"
#include "store/store.hpp"
#include "store/store_fixture.hpp"
#include "support/stored_files.hpp"

namespace ondrel::store_test {
namespace {

namespace json = boost::json;
using ondrel::testing::Document;
using ondrel::testing::stored;

// The one cutoff given to each search and removal here, as an instant in UTC. An entry expires
// only when its last_seen lies strictly before it, so one stamped exactly
// 2024-06-01T00:00:00+00:00 stays. The dereference relies on the literal being a valid time.
const TimeText::Instant CUTOFF = *instant_of(TimeText("2024-06-01T00:00:00+00:00"));

// A connection history key of the peer, told apart by its local port.
std::string key_of(const std::string& ip, std::int64_t local_port) {
    // The key comes from record_key, as it does for the records the tests feed to the store later.
    // A test that builds a record with the same peer and local port therefore hits the stored
    // entry instead of adding a second one.
    ConnectionRecord record = make_record(ip);
    record.local_port = local_port;
    return record_key(record);
}

// last_seen is a JSON value rather than a string so that a case can store a number or a text that
// is no time. first_seen is long before the cutoff and the same throughout, so it cannot explain
// why one entry expires and another stays.
json::value history_entry(json::value last_seen, bool active = false) {
    return json::object{{"first_seen", "2024-01-01T00:00:00+00:00"},
                        {"last_seen", std::move(last_seen)},
                        {"seen_count", 3},
                        {"reconnect_count", 0},
                        {"was_active", active}};
}

json::value peer_entry(const std::string& ip, json::value last_seen,
                       const std::string& notes = "") {
    return json::object{{"ip", ip},
                        {"first_seen", "2024-01-01T00:00:00+00:00"},
                        {"last_seen", std::move(last_seen)},
                        {"states", json::array{"ESTAB"}},
                        {"local_ports", json::array{51234}},
                        {"remote_ports", json::array{15365}},
                        {"processes", json::array{"java"}},
                        {"classifications", json::array{"i2p_likely"}},
                        {"hit_count", 3},
                        {"reconnect_count", 0},
                        {"action", "observe"},
                        {"blocked", false},
                        {"resolved_name", ""},
                        {"notes", notes}};
}

// One stored entry and its expected fate after a single pruning at CUTOFF from the state SetUp
// leaves. The key is a connection key for the history and a plain address for the peers; a new
// case also changes the counts the tests expect.
struct Case {
    const char* what;
    std::string key;
    json::value entry;
    bool expires;
};

// In file order. 198.51.100.10 is blocked, .11 redirected, .12 explicitly
// observed and .13 has notes: nothing of theirs expires.
std::vector<Case> history_cases() {
    const char* const old = "2024-05-01T00:00:00+00:00";
    // Offsets must be applied before comparing. 01:30+02:00 on 1 June is 23:30 UTC on 31 May and
    // expires, while 23:30-01:00 on 31 May is 00:30 UTC on 1 June and stays; comparing the texts
    // would decide both the wrong way round. Values that give no time are kept.
    return {
        {"a microsecond before", key_of("198.51.100.1", 1),
         history_entry("2024-05-31T23:59:59.999999+00:00"), true},
        {"exactly at the cutoff", key_of("198.51.100.2", 2),
         history_entry("2024-06-01T00:00:00+00:00"), false},
        {"a second after", key_of("198.51.100.2", 3), history_entry("2024-06-01T00:00:01+00:00"),
         false},
        {"another offset, before", key_of("198.51.100.3", 4),
         history_entry("2024-06-01T01:30:00+02:00"), true},
        {"another offset, after", key_of("198.51.100.3", 5),
         history_entry("2024-05-31T23:30:00-01:00"), false},
        {"no offset, taken as UTC", key_of("198.51.100.3", 6), history_entry("2024-05-31T23:00:00"),
         true},
        {"a text that is no time", key_of("198.51.100.4", 7), history_entry("x"), false},
        {"a number", key_of("198.51.100.4", 8), history_entry(5), false},
        {"no object", key_of("198.51.100.4", 9), json::value("gone"), false},
        {"still active", key_of("198.51.100.1", 10), history_entry(old, true), false},
        {"an unknown member", key_of("198.51.100.1", 11),
         json::object{{"last_seen", old}, {"was_active", false}, {"mine", 1}}, true},
        {"blocked peer", key_of("198.51.100.10", 12), history_entry(old), false},
        {"redirected peer", key_of("198.51.100.11", 13), history_entry(old), false},
        {"observed peer", key_of("198.51.100.12", 14), history_entry(old), false},
        {"peer with notes", key_of("198.51.100.13", 15), history_entry(old), false},
        {"the last one", key_of("198.51.100.14", 16), history_entry(old), true},
    };
}

std::vector<Case> peer_cases() {
    const char* const old = "2024-05-01T00:00:00+00:00";
    json::value unknown_member = peer_entry("198.51.100.14", old);
    // A member that the other peers lack must not save an entry from expiring.
    unknown_member.get_object()["mine"] = 1;
    return {
        {"old", "198.51.100.1", peer_entry("198.51.100.1", old), true},
        {"at the cutoff", "198.51.100.2", peer_entry("198.51.100.2", "2024-06-01T00:00:00+00:00"),
         false},
        {"another offset", "198.51.100.3", peer_entry("198.51.100.3", "2024-06-01T01:30:00+02:00"),
         true},
        {"no time", "198.51.100.4", peer_entry("198.51.100.4", "x"), false},
        {"blocked", "198.51.100.10", peer_entry("198.51.100.10", old), false},
        {"redirected", "198.51.100.11", peer_entry("198.51.100.11", old), false},
        {"observed", "198.51.100.12", peer_entry("198.51.100.12", old), false},
        {"notes", "198.51.100.13", peer_entry("198.51.100.13", old, "my router"), false},
        {"kept aside", "198.51.100.14", unknown_member, true},
        {"no object", "198.51.100.15", json::value(7), false},
    };
}

// Keys come out in document order, so comparing two of these lists checks the order as well as
// which entries are left. The document must be an object, or as_object throws.
std::vector<std::string> keys_of(const json::value& document) {
    std::vector<std::string> keys;
    for (const auto& member : document.as_object()) {
        keys.emplace_back(member.key());
    }
    return keys;
}

class PruningTest : public StoreTest {
  protected:
    // Rewrites both documents whole, which lets TheJournalBringsAPruningBack call it a second time
    // to get the unpruned files again.
    void SetUp() override {
        json::object history;
        for (const Case& c : history_cases()) {
            // Insertion order becomes file order, and each case has its own local port, so no case
            // overwrites another.
            history[c.key] = c.entry;
        }
        json::object peers;
        for (const Case& c : peer_cases()) {
            peers[c.key] = c.entry;
        }
        save_json(paths.connection_history_path, history);
        save_json(paths.peers_path, peers);
        // Opened only after both files are saved, since the store takes its entries from them. The
        // actions then go through the store's own calls and are persisted for the tests, which
        // open a store of their own.
        auto store = open_store();
        store->set_action_for_peer("198.51.100.10", PeerAction::block);
        store->set_action_for_peer("198.51.100.11", PeerAction::redirect);
        store->set_action_for_peer("198.51.100.12", PeerAction::observe);
        store->persist_all();
    }

    // Searches from a fresh cursor and removes at once, with nothing changing in between;
    // WhatChangedSinceItWasFoundIsKept calls the two steps apart for that. The check is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    static JSONStore::Removed prune(JSONStore& store) {
        ExpiryCursor cursor;
        ExpiredEntries expired;
        EXPECT_TRUE(store.find_expired(CUTOFF, cursor, expired, nullptr));
        return store.remove_expired(CUTOFF, expired, nullptr);
    }

    // The survivors of the cases, in file order.
    static std::vector<std::string> kept(const std::vector<Case>& cases) {
        std::vector<std::string> keys;
        for (const Case& c : cases) {
            if (!c.expires) {
                keys.push_back(c.key);
            }
        }
        return keys;
    }

    std::string journal_text() { return read(paths.data_dir / "journal.jsonl"); }
};

TEST_F(PruningTest, RemovesWhatExpiredAndKeepsTheOrderOfTheRest) {
    auto store = open_store();
    const JSONStore::Removed removed = prune(*store);
    // Ports 1 and 11 of .1, ports 4 and 6 of .3, and port 16 of .14. The peers removed are those
    // same three addresses.
    EXPECT_EQ(removed.history, 5u);
    EXPECT_EQ(removed.peers, 3u);
    store->persist_all();

    EXPECT_EQ(keys_of(stored(paths, Document::connection_history)), kept(history_cases()));
    EXPECT_EQ(keys_of(stored(paths, Document::peers)), kept(peer_cases()));
    // What stays is written as it was.
    const json::value history = stored(paths, Document::connection_history);
    for (const Case& c : history_cases()) {
        if (!c.expires) {
            EXPECT_EQ(compact(history.at(c.key)), compact(c.entry)) << c.what;
        }
    }
    // A second pruning at the same cutoff finds nothing more.
    EXPECT_EQ(prune(*store).history, 0u);
}

TEST_F(PruningTest, TheJournalBringsAPruningBack) {
    auto store = open_store();
    prune(*store);
    store->commit();
    store->persist_all();
    // These two files, written from the pruned memory, are the reference for the replayed result
    // below.
    const std::string pruned_history = read(paths.connection_history_path);
    const std::string pruned_peers = read(paths.peers_path);

    // The same pruning from the same files, known to the journal only; its
    // line twice over changes nothing more.
    SetUp();
    store = open_store();
    prune(*store);
    store->commit();
    const std::string line = journal_text();
    // Appending the journal's own text makes the replay remove entries that are already gone. The
    // store is then released without persist_all, so the pruning has to come from the journal.
    std::ofstream(paths.data_dir / "journal.jsonl", std::ios::app) << line;
    store.reset();
    open_store()->persist_all();
    EXPECT_EQ(read(paths.connection_history_path), pruned_history);
    EXPECT_EQ(read(paths.peers_path), pruned_peers);
}

TEST_F(PruningTest, AnEntryRemovedAndSeenAgainGoesLastInMemoryAndAfterReplay) {
    // Within one commit: the active entry is marked inactive (a change),
    // a new connection comes, the entry expires and is seen again.
    auto record_of = [](std::int64_t local_port) {
        ConnectionRecord record = make_record("198.51.100.1", "ESTAB", "2024-06-02T00:00:00+00:00");
        record.local_port = local_port;
        return record;
    };
    ConnectionRecord returning = record_of(10);
    ConnectionRecord fresh = record_of(99);
    auto store = open_store();
    // An empty set of active connections marks port 10 of .1 inactive. Its old last_seen then no
    // longer has anything to protect it.
    store->mark_inactive_connections({});
    store->update_connection_history(record_key(fresh), fresh, {});
    EXPECT_EQ(prune(*store).history, 6u);  // the five, and the entry no longer active
    // Port 10 stood before the fresh port 99 in the file. Since it was removed in between, it must
    // now come after it; a replay that only updated the entry in place would leave the two the
    // other way round.
    store->update_connection_history(record_key(returning), returning, {});
    store->update_peer(returning);
    store->commit();
    const std::vector<std::string> keys = keys_of(store->history_json());
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], record_key(fresh));
    EXPECT_EQ(keys.back(), record_key(returning));
    EXPECT_EQ(keys_of(store->peers_json()).back(), "198.51.100.1");
    const std::string history = compact(store->history_json());
    const std::string peers = compact(store->peers_json());
    // No persist_all comes before this, so the reopened store depends on the committed journal for
    // the new order.
    store.reset();

    store = open_store();
    EXPECT_EQ(compact(store->history_json()), history);
    EXPECT_EQ(compact(store->peers_json()), peers);
}

TEST_F(PruningTest, WhatChangedSinceItWasFoundIsKept) {
    auto store = open_store();
    ExpiryCursor cursor;
    ExpiredEntries expired;
    ASSERT_TRUE(store->find_expired(CUTOFF, cursor, expired, nullptr));
    // Seen again, and a peer given notes, between the search and the removal.
    ConnectionRecord record = make_record("198.51.100.14", "ESTAB", "2024-06-02T00:00:00+00:00");
    record.local_port = 16;
    store->update_connection_history(record_key(record), record, {});
    store->save_peer_notes("198.51.100.1", "keep me");
    const JSONStore::Removed removed = store->remove_expired(CUTOFF, expired, nullptr);
    EXPECT_EQ(removed.history, 2u);  // .3's two; .1's entries now belong to a peer with notes
    // The peers .3 and .14. The second goes although its connection was just seen again, because
    // its own last_seen is still old.
    EXPECT_EQ(removed.peers, 2u);
    const json::value history = store->history_json();
    EXPECT_TRUE(history.as_object().contains(record_key(record)));
    EXPECT_TRUE(store->peers_json().as_object().contains("198.51.100.1"));
}

// A pruning whose line the disk refused goes back for the next commit, while
// a scan's line that put one of its entries back is on disk already: the
// restart finds the entry, as memory holds it.
TEST_F(PruningTest, AnEntrySeenAgainBesideAFailedPruningOutlivesARestart) {
    ConnectionRecord returning = make_record("198.51.100.1", "ESTAB", "2024-06-02T00:00:00+00:00");
    returning.local_port = 1;  // "a microsecond before": it expires
    Store store(paths);
    // Both changes are made before either append runs, so the sighting puts back an entry that the
    // pruning has already taken out of memory.
    JournalAppend pruning = store.write([](JSONStore& documents) { prune(documents); });
    JournalAppend sighting = store.write([&](JSONStore& documents) {
        documents.update_connection_history(record_key(returning), returning, {});
        documents.update_peer(returning);
    });
    {
        // With a size limit of zero the append cannot grow the journal and throws. The limit ends
        // with this block, so the sighting can be written.
        const FileSizeLimit full_disk(0);
        EXPECT_THROW(pruning.run(), std::system_error);
    }
    sighting.run();
    // An empty write gives the returned pruning a commit to go out with. Its removals thus reach
    // the disk after the sighting, and the replay must still not drop the entry seen again.
    store.write([](JSONStore&) {}).run();

    auto restarted = open_store();
    EXPECT_TRUE(restarted->history_json().as_object().contains(record_key(returning)));
    EXPECT_TRUE(restarted->peers_json().as_object().contains("198.51.100.1"));
    EXPECT_EQ(compact(restarted->history_json()), store.read([](const JSONStore& documents) {
        return compact(documents.history_json());
    }));
    EXPECT_EQ(compact(restarted->peers_json()), store.read([](const JSONStore& documents) {
        return compact(documents.peers_json());
    }));
}

}  // namespace
}  // namespace ondrel::store_test
