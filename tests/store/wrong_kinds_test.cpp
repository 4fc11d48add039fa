// Hand-edited files whose members hold values of the wrong kind: every
// operation reads them leniently and none of them throws.

#include <functional>

#include "core/peer_action.hpp"
#include "store/store_fixture.hpp"
#include "support/stored_files.hpp"

namespace ondrel::store_test {
namespace {

using ondrel::testing::Document;
using FilePath = std::filesystem::path DataPaths::*;

// Equal to the default observed_at of make_record, so a first_seen that falls back to the time of
// the observation can be compared with it.
const std::string NOW = "2024-05-01T12:00:00+00:00";

// Each case puts one file in place, runs one operation and compares what the store then holds. In
// the first case hit_count "7" is read as 7 and counted up to 8, while reconnect_count 2.9 is cut
// to 2. Of the remote ports, "4444" becomes a number, 80.7 becomes 80, null and "x" drop out, and
// 15365 stays single although the record brings it again.
TEST(WrongKindsTest, HandEditedMembersAreReadLeniently) {
    const struct {
        const char* name;
        FilePath file;
        const char* content;
        // May hold expectations of its own, for answers that the document alone does not show.
        std::function<void(JSONStore&)> operation;
        Document document;
        const char* member;  // "" for the whole document
        // Parsed and written out again before the comparison, so line breaks and spaces in these
        // texts do not matter, but the order of members does.
        std::string expected;
    } cases[] = {
        {"peer lists, counts and notes of the wrong kind", &DataPaths::peers_path,
         R"({"198.51.100.7": {"first_seen": 3, "states": "ESTAB", "local_ports": {"a": 1},
             "remote_ports": ["4444", 80.7, null, "x", 15365], "processes": 5,
             "classifications": null, "hit_count": "7", "reconnect_count": 2.9, "notes": 17}})",
         [](JSONStore& store) { store.update_peer(make_record()); }, Document::peers,
         "198.51.100.7",
         R"({"ip": "198.51.100.7", "first_seen": "2024-05-01T12:00:00+00:00",
             "last_seen": "2024-05-01T12:00:00+00:00", "states": ["ESTAB"],
             "local_ports": [51234], "remote_ports": [4444, 80, 15365], "processes": ["java"],
             "classifications": ["i2p_likely"], "hit_count": 8, "reconnect_count": 2,
             "action": "observe", "blocked": false, "resolved_name": "", "notes": "17"})"},
        {"peer entry that is not an object: notes and names leave it alone", &DataPaths::peers_path,
         R"({"198.51.100.7": "x", "10.0.0.1": {"notes": ""}})",
         [](JSONStore& store) {
             // Neither call may create, repair or replace the entry: the expected document is the
             // one that was written.
             store.save_peer_notes("198.51.100.7", "n");
             store.save_resolved_name("198.51.100.7", "peer.example");
         },
         Document::peers, "", R"({"198.51.100.7": "x", "10.0.0.1": {"notes": ""}})"},
        {"peer entry that is not an object: an update replaces it in its place",
         &DataPaths::peers_path, R"({"198.51.100.7": [1], "10.0.0.1": {}})",
         [](JSONStore& store) { store.update_peer(make_record()); }, Document::peers, "",
         R"({"198.51.100.7": {"ip": "198.51.100.7", "first_seen": "2024-05-01T12:00:00+00:00",
             "last_seen": "2024-05-01T12:00:00+00:00", "states": ["ESTAB"],
             "local_ports": [51234], "remote_ports": [15365], "processes": ["java"],
             "classifications": ["i2p_likely"], "hit_count": 1, "reconnect_count": 0,
             "action": "observe", "blocked": false, "resolved_name": "", "notes": ""},
             "10.0.0.1": {}})"},
        {"ips as an object counts as empty and is replaced in its place",
         &DataPaths::blocklist_path, R"({"ips": {"198.51.100.7": true}, "x": 1})",
         [](JSONStore& store) {
             // The address is a key of the object here, and that must not count as being blocked.
             EXPECT_EQ(store.get_action_for_peer("198.51.100.7"), "observe");
             // Blocking another address makes the list anew. It stands before "x", where the
             // object was, and takes over no key of it.
             store.set_action_for_peer("203.0.113.9", PeerAction::block);
         },
         Document::blocklist, "", R"({"ips": ["203.0.113.9"], "x": 1})"},
        {"ips elements that are not text are dropped", &DataPaths::blocklist_path,
         R"({"ips": [5, "198.51.100.7", null]})",
         [](JSONStore& store) {
             // The address still counts as blocked with a number before it and a null after it.
             EXPECT_EQ(store.get_action_for_peer("198.51.100.7"), "block");
             // A redirect adds nothing to the blocklist, yet 5 and null are gone from it
             // afterwards, so setting any action here also tidies the list.
             store.set_action_for_peer("10.0.0.1", PeerAction::redirect);
         },
         Document::blocklist, "", R"({"ips": ["198.51.100.7"]})"},
        {"peer_actions as an array counts as empty and is replaced in its place",
         &DataPaths::policies_path, R"({"peer_actions": ["198.51.100.7"], "defaults": {}})",
         [](JSONStore& store) {
             EXPECT_EQ(store.get_action_for_peer("198.51.100.7"), "observe");
             // The new object takes the array's place before "defaults"; the address that stood in
             // the array gets its entry only through this call.
             store.set_action_for_peer("198.51.100.7", PeerAction::redirect);
         },
         Document::policies, "",
         R"({"peer_actions": {"198.51.100.7": "redirect"}, "defaults": {}})"},
        {"an action that is not text counts as none", &DataPaths::policies_path,
         R"({"peer_actions": {"198.51.100.7": 5}})",
         [](JSONStore& store) {
             EXPECT_EQ(store.get_action_for_peer("198.51.100.7"), "observe");
             // Updating the peer works with the same unusable action and must leave the stored 5
             // as it is.
             store.update_peer(make_record());
             EXPECT_EQ(store.peer("198.51.100.7").value().action, "observe");
         },
         Document::policies, "", R"({"peer_actions": {"198.51.100.7": 5}})"},
        {"a stored name that is not text counts as none", &DataPaths::resolved_names_path,
         R"({"198.51.100.7": 5})",
         [](JSONStore& store) {
             // The number is not turned into the text "5", unlike the notes of a peer, where 17
             // becomes "17".
             EXPECT_EQ(store.resolve_name_for_ip("198.51.100.7"), "");
             auto record = make_record();
             store.update_connection_history("k", record, {});
             EXPECT_EQ(record.resolved_name, "");
         },
         Document::resolved_names, "", R"({"198.51.100.7": 5})"},
        {"history counts as text, mark as a number, first_seen as a number",
         &DataPaths::connection_history_path,
         R"({"k": {"first_seen": 5, "seen_count": "2", "reconnect_count": "1",
             "was_active": 0}})",
         [](JSONStore& store) {
             // A named record, because the history update writes its findings into the record it
             // is given.
             auto record = make_record();
             store.update_connection_history("k", record, {});
             // The stored 5 is no time, so the record takes its own observation as the start,
             // which makes the duration 0. The document keeps the 5.
             EXPECT_EQ(record.first_seen, NOW);
             EXPECT_EQ(record.duration_seconds, 0);
             // The mark 0 counts as not active, so this sighting is a reconnection: "1" is read as
             // 1 and becomes 2, while seen_count goes from "2" to 3.
             EXPECT_EQ(record.reconnect_count, 2);
         },
         Document::connection_history, "k",
         R"({"first_seen": 5, "seen_count": 3, "reconnect_count": 2, "was_active": true,
             "last_seen": "2024-05-01T12:00:00+00:00"})"},
        {"history count that is no number counts as 0", &DataPaths::connection_history_path,
         R"({"k": {"seen_count": [3], "reconnect_count": {}, "was_active": ""}})",
         [](JSONStore& store) {
             auto record = make_record();
             store.update_connection_history("k", record, {});
             // No reconnection is counted here, so the stored {} stays and is merely read as 0.
             // The seen_count [3] also reads as 0, but it is counted up and therefore replaced by
             // 1.
             EXPECT_EQ(record.reconnect_count, 0);
         },
         Document::connection_history, "k",
         R"({"seen_count": 1, "reconnect_count": {}, "was_active": true,
             "last_seen": "2024-05-01T12:00:00+00:00"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so that nothing one store leaves on disk reaches the next. It
        // is declared before the store and so is removed after the store is gone.
        ondrel::testing::TempDir home;
        const auto paths = DataPaths::for_home(home.path());
        ondrel::testing::write_file(paths.*c.file, c.content);
        JSONStore store(paths);
        // All these texts are valid JSON, and a wrong kind inside one is no reason to set the file
        // aside. Without this check a case could pass or fail on a document that never came from
        // its text.
        ASSERT_TRUE(store.set_aside_files().empty());
        ASSERT_NO_THROW(c.operation(store));
        const boost::json::value document = ondrel::testing::document_of(store, c.document);
        // Refers into `document`, which must stay alive until the comparison. A member that is not
        // there makes at() throw, which fails the test.
        const boost::json::value& checked =
            std::string_view(c.member).empty() ? document : document.at(c.member);
        EXPECT_EQ(compact(checked), compact(c.expected));
    }
}

// Logging an event raises the count by one from whatever could be read. The number 3.9 is cut to 3
// and gives 4, but the text "3.9" is no whole number, counts as 0 and gives 1. Spaces around a
// text are allowed: " -2 " gives -1. At the largest 64-bit value the count stays put instead of
// wrapping, and 1e300 ends there too.
TEST(WrongKindsTest, ScanCountOfAnyKind) {
    const struct {
        const char* stored;
        std::int64_t expected;
    } cases[] = {
        {R"({"scan_count": 3})", 4},
        {R"({"scan_count": "3"})", 4},
        {R"({"scan_count": " -2 "})", -1},
        {R"({"scan_count": 3.9})", 4},
        {R"({"scan_count": "3.9"})", 1},
        {R"({"scan_count": "many"})", 1},
        {R"({"scan_count": null})", 1},
        {R"({"scan_count": [7]})", 1},
        {R"({"scan_count": 9223372036854775807})", 9223372036854775807},
        {R"({"scan_count": 1e300})", 9223372036854775807},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ondrel::testing::TempDir home;
        const auto paths = DataPaths::for_home(home.path());
        ondrel::testing::write_file(paths.state_path, c.stored);
        JSONStore store(paths);
        ASSERT_NO_THROW(store.log_event(make_record()));
        // Boost.JSON does not hold a double equal to an integer, so this also demands that the
        // count is stored as an integer, even where 3.9 was read.
        EXPECT_EQ(store.state.at("scan_count"), c.expected);
        EXPECT_TRUE(store.state.at("last_scan").is_string());
    }
}

}  // namespace
}  // namespace ondrel::store_test
