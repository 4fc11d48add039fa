// The export's file is written a piece at a time, the tables entry by entry,
// and must hold exactly the text save_json writes for the snapshot's document.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/snapshot.hpp"
#include "store/peer_entry_cases.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace ondrel::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Every form of stored peer, each under an address of its own, and enough
// plain peers and long port lists that the text is handed to the disk in
// several pieces.
PeerTable peers_of_every_form() {
    PeerTable peers;
    int number = 0;
    // The values are moved out of the cases, so the list is used up by this one pass. A form may
    // be something other than a JSON object, and such an entry goes into the table as it is.
    for (PeerEntryCase& entry_case : peer_entry_cases()) {
        const std::string key = "192.0.2." + std::to_string(++number);
        json::value value = std::move(entry_case.value);
        // Only an entry whose "ip" equals the cases' shared key is given its new address, so that
        // it still agrees with the key it is stored under. A missing "ip", or one that differs on
        // purpose, is itself a form under test and stays. The pointer looks into `value`, so this
        // has to come before the move below.
        if (json::object* object = value.if_object()) {
            if (const json::value* ip = object->if_contains("ip");
                ip && *ip == json::value(PEER_CASE_KEY)) {
                (*object)["ip"] = key;
            }
        }
        peers.put(key, PeerEntry::from_json(std::move(value), key));
    }
    for (int i = 0; i < 3000; ++i) {
        PeerRecord peer = written_peer();
        peer.ip = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        // One peer in seven has a note with quotes, a tab and a non-ASCII sign, so escaping is
        // also met in the middle of a long table.
        peer.notes = i % 7 == 0 ? "seen \"at night\"\tnot since ✓" : "";
        // Adds 0 to 39 ports to those the record already has, so row lengths vary and piece
        // boundaries fall at different places within an entry.
        for (int port = 0; port < i % 40; ++port) {
            peer.local_ports.push_back(40000 + port);
        }
        peers.put(peer.ip, *PeerEntry::from_record(peer, peer.ip));
    }
    return peers;
}

HistoryTable history_of_every_form() {
    HistoryTable history;
    const char* aside[] = {
        R"({"first_seen": "2024-05-01T12:00:00+00:00", "tag": "ünïcödé \u0001"})",
        R"({"last_seen": "2024-05-01T12:00:00Z", "first_seen": "2024-05-01T11:00:00Z",
            "seen_count": 2, "reconnect_count": 0, "was_active": true})",
        R"({"first_seen": 1.5, "last_seen": null, "seen_count": "3", "reconnect_count": [],
            "was_active": 0})",
        R"([1, "two", {"three": 3}])",
        R"("a line\nbreak")",
        R"({})",
    };
    int number = 0;
    for (const char* text : aside) {
        history.put("tcp|192.168.1.20|" + std::to_string(++number) + "|198.51.100.7|15365",
                    HistoryEntry::from_json(json::parse(text)));
    }
    // Since i stays below 20000, the port is simply 30000 + i, and the keys differ in both port
    // and address. The remainders by 2, 5 and 3 mix the time formats, counts and flags from row to
    // row.
    for (int i = 0; i < 20000; ++i) {
        json::object entry;
        entry["first_seen"] = "2024-05-01T12:00:00.417211+00:00";
        entry["last_seen"] = i % 2 == 0 ? "2024-05-01T12:05:00+00:00" : "2024-05-01 12:05";
        entry["seen_count"] = i;
        entry["reconnect_count"] = i % 5;
        entry["was_active"] = i % 3 == 0;
        history.put("tcp|192.168.1.20|" + std::to_string(30000 + i % 30000) + "|10.2." +
                        std::to_string(i / 256) + "." + std::to_string(i % 256) + "|15365",
                    HistoryEntry::from_json(json::value(std::move(entry))));
    }
    return history;
}

// A table copied entry by entry, as an export copies the store's.
template <typename Table>
Table copied(const Table& source) {
    Table copy;
    // Entries are put in the order they are visited, which matters because the files are compared
    // byte for byte. Returning true keeps the walk going to the next entry.
    source.visit_from(0, [&copy](auto, std::string_view key, const auto& entry) {
        copy.put(key, entry);
        return true;
    });
    return copy;
}

Snapshot filled_snapshot(const PeerTable& peers, const HistoryTable& history) {
    Snapshot s;
    s.meta = json::parse(R"({"app_name": "Ondrel", "app_version": "1.1.0 Experimental",
                             "exported_at": "2024-05-01T12:00:00.417211+00:00"})")
                 .as_object();
    // 18446744073709551615 is the largest unsigned 64-bit number, too big for a signed one, so it
    // shows whether both writers keep it whole. The quote, the backslash and the control character
    // test escaping in a member's name as well as in a value.
    s.config = json::parse(R"({"theme": "thème ✓", "quote\"key": "back\\slash\u001f",
                               "interval": 2.5, "big": 18446744073709551615, "nested": [[], {}]})");
    s.state = json::object();
    s.statistics = json::parse(R"({"visible": "10", "established": "7"})").as_object();
    s.peers = copied(peers);
    s.blocklist = json::parse(R"(["198.51.100.7", "2001:db8::1"])");
    s.policies = json::parse(R"({"i2p_likely": {"action": "observe", "notes": null}})");
    s.resolved_names =
        json::parse(R"({"198.51.100.7": "höst.example", "10.0.0.1": "tab\there"})").as_object();
    s.connection_history = copied(history);
    for (int i = 0; i < 2000; ++i) {
        ConnectionRecord record;
        record.proto = "tcp";
        record.local_ip = "192.168.1.20";
        record.local_port = 20000 + i;
        record.remote_ip = "10.3.0." + std::to_string(i % 256);
        record.remote_port = 15365;
        record.state = "ESTAB";
        // Odd records keep the default pid and process name, so records with and without a process
        // are both written.
        if (i % 2 == 0) {
            record.pid = 4242;
            record.process_name = SharedText("java \"i2p\"");
        }
        record.observed_at = TimeText("2024-05-01T12:00:00.000001+00:00");
        record.note = i % 3 == 0 ? "ünïcode\n" : "";
        s.recent_connections.push_back(std::make_shared<const ConnectionRecord>(record));
    }
    for (int i = 0; i < 50; ++i) {
        s.events.push_back(std::make_shared<const json::value>(json::parse(
            R"({"kind": "action", "ip": "198.51.100.7", "text": "blocked \"it\" ✓", "n": )" +
            std::to_string(i) + "}")));
    }
    s.activity = {{28000000, 1, 12, 7, 6, 2, 1, 0, 0}, {28000001, 2, 0, 0, 0, 0, 0, 0, 3}};
    s.router = json::parse(R"({"found": false, "problems": ["no \"router.config\""]})").as_object();
    // Where the peers are: every kind of location, and none for the last
    // peers, which the export leaves out.
    PeerLocation local;
    local.local = true;
    const PeerLocationPtr kinds[] = {
        std::make_shared<const PeerLocation>(
            PeerLocation{false, "DE", "Germany", 24940, "Hetzner"}),
        std::make_shared<const PeerLocation>(PeerLocation{false, "US", "United States", 0, ""}),
        std::make_shared<const PeerLocation>(PeerLocation{false, "", "", 64500, "R\u00e9seau"}),
        std::make_shared<const PeerLocation>(local),
        nullptr,
    };
    // Written as i + 1 < size because size() - 1 would wrap around for an empty table; here no
    // peers simply means no locations. Otherwise the list ends one short of the peers, and the
    // fifth of each five, such as i = 4, is null.
    for (std::size_t i = 0; i + 1 < s.peers.size(); ++i) {
        s.peer_locations.push_back(kinds[i % std::size(kinds)]);
    }
    return s;
}

TEST(SnapshotFileTest, StreamedFileHoldsTheBytesOfTheDocument) {
    TempDir dir;
    struct Case {
        std::string name;
        PeerTable peers;
        HistoryTable history;
        std::function<Snapshot(const PeerTable&, const HistoryTable&)> make;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"every form of entry", peers_of_every_form(), history_of_every_form(), filled_snapshot});
    cases.push_back({"empty tables and lists", PeerTable(), HistoryTable(),
                     [](const PeerTable& peers, const HistoryTable& history) {
                         Snapshot s = filled_snapshot(peers, history);
                         s.resolved_names.clear();
                         s.recent_connections.clear();
                         s.events.clear();
                         s.activity.clear();
                         return s;
                     }});
    // Members a store never leaves this way, null among them.
    cases.push_back({"nothing at all", PeerTable(), HistoryTable(),
                     [](const PeerTable&, const HistoryTable&) { return Snapshot(); }});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Snapshot snapshot = c.make(c.peers, c.history);
        const fs::path whole = dir.path() / "whole.json";
        // The expected text is written before the tables are changed, so an entry still shared
        // with them would show up as a difference in the streamed file.
        save_json(whole, snapshot_json(snapshot));

        // The snapshot's tables are copies: what the store does to its own
        // entries afterwards must not reach them.
        c.peers.visit_from(0, [&](auto id, std::string_view key, const PeerEntry&) {
            // The visitor only gets a const entry, so the change goes through the table's own
            // access by id.
            c.peers.at(id)->set_notes(key, "changed after the copy");
            return true;
        });
        c.history.visit_from(0, [&](auto id, std::string_view, const HistoryEntry&) {
            c.history.at(id)->mark_inactive();
            return true;
        });
        // Emptying the tables goes further than changing them: the snapshot now has to stand on
        // what it holds itself.
        c.peers = PeerTable();
        c.history = HistoryTable();

        // The directory does not exist in the first case, so saving has to create it; the later
        // cases replace the file already there.
        const fs::path streamed = dir.path() / "exports" / "streamed.json";
        save_snapshot(streamed, snapshot);
        const std::string expected = read_file(whole);
        const std::string written = read_file(streamed);
        ASSERT_EQ(written.size(), expected.size());
        // Compared as a plain condition, since EXPECT_EQ would print both huge texts on a
        // mismatch.
        EXPECT_TRUE(written == expected);
        EXPECT_FALSE(fs::exists(dir.path() / "exports" / "streamed.json.tmp"));
        // The mask drops the set-id and sticky bits; what remains must be exactly read and write
        // for the owner.
        EXPECT_EQ(fs::status(streamed).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST(SnapshotFileTest, FileThatCannotBeWrittenThrowsAndKeepsTheOldOne) {
    TempDir dir;
    const fs::path target = dir.path() / "snapshot.json";
    write_file(target, "old");
    Snapshot snapshot = filled_snapshot(peers_of_every_form(), history_of_every_form());
    fs::create_directory(dir.path() / "snapshot.json.tmp");  // the temporary cannot be made
    EXPECT_THROW(save_snapshot(target, snapshot), std::system_error);
    EXPECT_EQ(read_file(target), "old");
    // Here the parent is a regular file, so the failure comes from the path itself and not from a
    // blocked temporary.
    EXPECT_THROW(save_snapshot(target / "under-a-file.json", snapshot), std::system_error);
}

}  // namespace
}  // namespace ondrel::testing
