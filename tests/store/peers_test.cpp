// Peer aggregation and the user's notes.

#include "core/peer_action.hpp"
#include "store/store_fixture.hpp"

namespace ondrel::store_test {
namespace {

namespace fs = std::filesystem;

using PeersTest = StoreTest;

// Feeds connection sightings, notes, actions and names to a store and checks the entry a peer
// address ends up with. Tests that need earlier data write peers.json before open_store, which
// loads it. update_peer folds a ConnectionRecord into the entry in memory, and the tests read the
// result as raw JSON through peers_json or as a PeerRecord through peer. Reaching the disk takes a
// later commit for the journal or persist_all for peers.json, and a second open_store shows what
// survived.
TEST_F(PeersTest, RecordsFoldIntoOneEntryPerPeer) {
    auto store = open_store();
    auto base = make_record("198.51.100.7", "ESTAB", "2024-05-01T12:00:00+00:00");
    auto second = base;
    second.state = "SYN_SENT";
    second.local_port = 40000;
    second.process_name.reset();
    second.reconnect_count = 3;
    second.observed_at = "2024-05-01T11:00:00+00:00";  // older: last_seen stays
    auto third = base;
    third.process_name = "";
    third.reconnect_count = 2;
    third.classification = "java_network";

    // The steps share one store, so each expected text is the result of that step and those before
    // it. Lists gain a value only when it is new: local ports go from [51234] to [51234, 40000].
    // hit_count rises by one per call, while reconnect_count keeps the highest value: 0, 0, 3, and
    // still 3 after a record carrying 2. A missing process name and an empty one both become
    // "unknown", so that name is listed once.
    const struct {
        const char* name;
        ConnectionRecord record;
        const char* expected;
    } steps[] = {
        {"first record", base, R"({"ip": "198.51.100.7",
            "first_seen": "2024-05-01T12:00:00+00:00", "last_seen": "2024-05-01T12:00:00+00:00",
            "states": ["ESTAB"], "local_ports": [51234], "remote_ports": [15365],
            "processes": ["java"], "classifications": ["i2p_likely"], "hit_count": 1,
            "reconnect_count": 0, "action": "observe", "blocked": false, "resolved_name": "",
            "notes": ""})"},
        {"same record again", base, R"({"ip": "198.51.100.7",
            "first_seen": "2024-05-01T12:00:00+00:00", "last_seen": "2024-05-01T12:00:00+00:00",
            "states": ["ESTAB"], "local_ports": [51234], "remote_ports": [15365],
            "processes": ["java"], "classifications": ["i2p_likely"], "hit_count": 2,
            "reconnect_count": 0, "action": "observe", "blocked": false, "resolved_name": "",
            "notes": ""})"},
        {"no process name, more reconnects, older time", second, R"({"ip": "198.51.100.7",
            "first_seen": "2024-05-01T12:00:00+00:00", "last_seen": "2024-05-01T12:00:00+00:00",
            "states": ["ESTAB", "SYN_SENT"], "local_ports": [51234, 40000],
            "remote_ports": [15365], "processes": ["java", "unknown"],
            "classifications": ["i2p_likely"], "hit_count": 3, "reconnect_count": 3,
            "action": "observe", "blocked": false, "resolved_name": "", "notes": ""})"},
        {"empty process name, fewer reconnects", third, R"({"ip": "198.51.100.7",
            "first_seen": "2024-05-01T12:00:00+00:00", "last_seen": "2024-05-01T12:00:00+00:00",
            "states": ["ESTAB", "SYN_SENT"], "local_ports": [51234, 40000],
            "remote_ports": [15365], "processes": ["java", "unknown"],
            "classifications": ["i2p_likely", "java_network"], "hit_count": 4,
            "reconnect_count": 3, "action": "observe", "blocked": false, "resolved_name": "",
            "notes": ""})"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        store->update_peer(step.record);
        const PeerRecord peer = store->peer("198.51.100.7").value();
        EXPECT_EQ(compact(store->peers_json().at("198.51.100.7")), compact(step.expected));
        EXPECT_EQ(compact(to_json(peer)), compact(step.expected));
    }
    EXPECT_EQ(store->peers_json().as_object().size(), 1u);
    EXPECT_FALSE(fs::exists(paths.peers_path)) << "update_peer writes no file";
}

// A hand-edited entry is rebuilt, not updated in place; it keeps the later
// sighting too, compared as times, not as texts.
TEST_F(PeersTest, HandEditedLastSeenIsKeptOnlyWhenLater) {
    // The record is seen at 12:00 UTC in each case. A stored 13:00 UTC is later and stays,
    // 11:00:00.5 is earlier and loses despite its fraction, and a text that is no time gives way
    // to the record's.
    const struct {
        const char* stored;
        const char* expected;
    } cases[] = {
        {"2024-05-01T13:00:00+00:00", "2024-05-01T13:00:00+00:00"},
        {"2024-05-01T11:00:00.5+00:00", "2024-05-01T12:00:00+00:00"},
        // Sorts after the record's text, but is 11:00 UTC.
        {"2024-05-01T13:00:00+02:00", "2024-05-01T12:00:00+00:00"},
        {"not a time", "2024-05-01T12:00:00+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The unknown member and the missing ones keep this entry from having the written form, so
        // update_peer has to rebuild it. Each case overwrites the file before opening its own
        // store.
        write(paths.peers_path, std::string(R"({"198.51.100.7": {"custom": 1, "last_seen": ")") +
                                    c.stored + R"("}})");
        auto store = open_store();
        store->update_peer(make_record("198.51.100.7", "ESTAB", "2024-05-01T12:00:00+00:00"));
        EXPECT_EQ(store->peers_json().at("198.51.100.7").at("last_seen"), c.expected);
    }
}

// A hand-edited entry is read one way wherever it is read: as the window's
// details show it (read_peer), as the peer table lists it, and as an update
// rebuilds it, which keeps what the user wrote in the written form and only
// takes the address from the key.
TEST_F(PeersTest, AHandEditedEntryIsReadTheSameWayEverywhere) {
    // Many members have an unexpected type, and the ip contradicts the key. For the hit count,
    // action and blocked flag the test compares the readers with each other, so it demands
    // agreement without fixing what the odd values turn into.
    const char* entry = R"({"ip": "elsewhere", "states": ["ESTAB", 5], "notes": 17,
                            "processes": [7, "i2pd", "java"], "hit_count": "12",
                            "action": ["block"], "blocked": "yes", "resolved_name": null,
                            "first_seen": "2024-05-01T10:00:00+00:00"})";
    write(paths.peers_path, std::string(R"({"198.51.100.7": )") + entry + "}");
    auto store = open_store();
    const boost::json::object edited = boost::json::parse(entry).as_object();
    const PeerRecord shown = read_peer(edited, "198.51.100.7");
    EXPECT_EQ(compact(to_json(store->peer("198.51.100.7").value())), compact(to_json(shown)));
    EXPECT_EQ(shown.notes, "17");

    const PeerListing listed = read_peer_listing(edited, "198.51.100.7");
    EXPECT_EQ(listed.ip, shown.ip);
    EXPECT_EQ(listed.resolved_name, shown.resolved_name);
    EXPECT_EQ(listed.hit_count, shown.hit_count);
    EXPECT_EQ(listed.reconnect_count, shown.reconnect_count);
    // The entry stores three processes, but the listing carries just the first two, joined by a
    // comma and a space.
    EXPECT_EQ(listed.first_processes, shown.processes.at(0) + ", " + shown.processes.at(1));
    EXPECT_EQ(listed.action, shown.action);
    EXPECT_EQ(listed.blocked, shown.blocked);
    EXPECT_EQ(listed.last_seen, shown.last_seen);

    // The sighting brings ESTAB, which is already listed, so states keeps two values and the
    // number 5 becomes the text "5". The stored first_seen outlives the rebuild.
    store->update_peer(make_record());
    const auto rebuilt = store->peers_json().at("198.51.100.7");
    EXPECT_EQ(rebuilt.at("ip"), "198.51.100.7");
    EXPECT_EQ(rebuilt.at("first_seen"), "2024-05-01T10:00:00+00:00");
    EXPECT_EQ(compact(rebuilt.at("states")), R"(["ESTAB","5"])");
    EXPECT_EQ(rebuilt.at("notes"), "17");
}

TEST_F(PeersTest, ListenerIsItsOwnPeerWithRemotePortZero) {
    auto store = open_store();
    auto listener = make_record("0.0.0.0", "LISTEN");
    listener.local_ip = "127.0.0.1";
    listener.local_port = 7657;
    listener.remote_port = 0;
    store->update_peer(listener);
    const PeerRecord peer = store->peer("127.0.0.1").value();
    EXPECT_EQ(peer.ip, "127.0.0.1");
    EXPECT_EQ(peer.remote_ports, std::vector<std::int64_t>{0});
    EXPECT_NE(store->peers_json().as_object().if_contains("127.0.0.1"), nullptr);
}

TEST_F(PeersTest, ActionBlockedAndNameAreTakenAfreshAtEveryUpdate) {
    // No name is saved for this address and no action is set for it, so these stored values have
    // nothing behind them. The first update must clear the name instead of carrying it over.
    write(paths.peers_path, R"({"198.51.100.7": {"resolved_name": "stale.example",
                                                "action": "redirect", "blocked": true}})");
    auto store = open_store();
    const auto record = make_record();
    store->update_peer(record);
    EXPECT_EQ(store->peer("198.51.100.7").value().resolved_name, "");

    // block comes first so that the later steps have to turn blocked back to false; a flag that
    // could only be set would fail at redirect.
    const struct {
        const char* action;
        bool blocked;
    } steps[] = {{"block", true}, {"redirect", false}, {"observe", false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        store->set_action_for_peer("198.51.100.7", *parse_action(step.action));
        store->update_peer(record);
        const auto entry = store->peers_json().at("198.51.100.7");
        EXPECT_EQ(entry.at("action"), step.action);
        EXPECT_EQ(entry.at("blocked"), step.blocked);
    }
}

TEST_F(PeersTest, UnknownMembersLastUntilTheNextUpdate) {
    // The peer stands between two others, so an update that removed it and added it again would
    // show up as a changed position.
    write(paths.peers_path, R"({
        "10.0.0.1": {"ip": "10.0.0.1"},
        "198.51.100.7": {"custom": {"a": 1}, "ip": "198.51.100.7", "notes": "old",
                         "hit_count": 4, "resolved_name": ""},
        "10.0.0.9": {"ip": "10.0.0.9"}
    })");
    auto store = open_store();

    store->save_peer_notes("198.51.100.7", "trusted relay");
    store->save_resolved_name("198.51.100.7", "relay.example");
    EXPECT_EQ(compact(store->peers_json().at("198.51.100.7")),
              compact(R"({"custom": {"a": 1}, "ip": "198.51.100.7", "notes": "trusted relay",
                          "hit_count": 4, "resolved_name": "relay.example"})"));
    commit(*store);
    EXPECT_EQ(compact(open_store()->peers_json()), compact(store->peers_json()));

    // The rebuild drops custom, puts ip first and counts 4 + 1 = 5. Notes come over from the old
    // entry. The name survives because save_resolved_name also put it in the table of names,
    // unlike a name that stands in peers.json alone.
    store->update_peer(make_record());
    const auto peers = store->peers_json().as_object();
    ASSERT_EQ(peers.size(), 3u);
    EXPECT_EQ((peers.begin() + 1)->key(), "198.51.100.7") << "an updated peer keeps its place";
    const auto& entry = peers.at("198.51.100.7").as_object();
    EXPECT_EQ(entry.if_contains("custom"), nullptr);
    EXPECT_EQ(entry.begin()->key(), "ip");
    EXPECT_EQ(entry.at("notes"), "trusted relay");
    EXPECT_EQ(entry.at("hit_count"), 5);
    EXPECT_EQ(entry.at("resolved_name"), "relay.example");
}

// A scanner's port outside 0..65535 is kept as it came, and every sighting
// after it still folds into the entry; the journal and the file give back the
// same entry.
TEST_F(PeersTest, APortOutOfRangeIsKeptAndLaterSightingsFoldIn) {
    auto store = open_store();
    auto base = make_record("198.51.100.7", "ESTAB", "2024-05-01T12:00:00+00:00");
    auto out_of_range = base;
    out_of_range.remote_port = 70000;
    auto later = base;
    later.local_port = 40000;
    later.observed_at = "2024-05-01T12:05:00+00:00";
    // The final base repeats known ports, and its 12:00 is older than the 12:05 already held, so
    // it raises hit_count to 4 and changes nothing else. It also shows that folding goes on once
    // 70000 is in the list.
    for (const ConnectionRecord& record : {base, out_of_range, later, base}) {
        store->update_peer(record);
    }
    store->save_peer_notes("198.51.100.7", "odd port");
    const char* expected = R"({"ip": "198.51.100.7",
        "first_seen": "2024-05-01T12:00:00+00:00", "last_seen": "2024-05-01T12:05:00+00:00",
        "states": ["ESTAB"], "local_ports": [51234, 40000], "remote_ports": [15365, 70000],
        "processes": ["java"], "classifications": ["i2p_likely"], "hit_count": 4,
        "reconnect_count": 0, "action": "observe", "blocked": false, "resolved_name": "",
        "notes": "odd port"})";
    EXPECT_EQ(compact(store->peers_json().at("198.51.100.7")), compact(expected));

    // The commit must come before persist_all: peers.json has not been written yet, so the
    // reopened store can get this entry from the journal alone.
    store->commit();
    EXPECT_EQ(compact(open_store()->peers_json().at("198.51.100.7")), compact(expected))
        << "replayed from the journal";
    store->persist_all();
    EXPECT_EQ(compact(open_store()->peers_json().at("198.51.100.7")), compact(expected))
        << "loaded from peers.json";
}

TEST_F(PeersTest, NotesForAnAddressWithoutEntryChangeNothing) {
    auto store = open_store();
    // A note needs an entry made by a sighting. For an unknown address the call creates no empty
    // entry and raises no error.
    store->save_peer_notes("203.0.113.5", "who?");
    EXPECT_EQ(compact(store->peers_json()), "{}");
    EXPECT_FALSE(fs::exists(paths.peers_path));
}

}  // namespace
}  // namespace ondrel::store_test
