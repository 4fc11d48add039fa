// A compact peer entry against its JSON form: the same bytes in both layouts,
// alone and inside peers.json, and the same readings as read_peer and
// read_peer_listing, for entries in the written form and in every other form.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_files.hpp"
#include "core/records.hpp"
#include "store/peer_entry.hpp"
#include "store/peer_entry_cases.hpp"

namespace ondrel {
namespace {

namespace json = boost::json;
using testing::PEER_CASE_KEY;

std::string written(const PeerEntry& entry, JsonTextWriter::Layout layout, int depth = 0) {
    std::string text;
    JsonTextWriter out(text, layout, depth);
    entry.write(out, PEER_CASE_KEY);
    return text;
}

// Records and listings compare through their JSON forms and fields.
void expect_same_reading(const PeerEntry& entry, const json::object& stored) {
    EXPECT_EQ(to_json(entry.read(PEER_CASE_KEY)), to_json(read_peer(stored, PEER_CASE_KEY)));
    const PeerListing typed = entry.listing(PEER_CASE_KEY);
    const PeerListing expected = read_peer_listing(stored, PEER_CASE_KEY);
    EXPECT_EQ(typed.ip, expected.ip);
    EXPECT_EQ(typed.resolved_name, expected.resolved_name);
    EXPECT_EQ(typed.hit_count, expected.hit_count);
    EXPECT_EQ(typed.reconnect_count, expected.reconnect_count);
    EXPECT_EQ(typed.first_processes, expected.first_processes);
    EXPECT_EQ(typed.action, expected.action);
    EXPECT_EQ(typed.blocked, expected.blocked);
    EXPECT_EQ(typed.last_seen, expected.last_seen);
}

TEST(PeerEntry, WritesAndReadsAsItsJsonForm) {
    for (const testing::PeerEntryCase& c : testing::peer_entry_cases()) {
        SCOPED_TRACE(c.name);
        const PeerEntry entry = PeerEntry::from_json(json::value(c.value), PEER_CASE_KEY);
        EXPECT_EQ(entry.is_typed(), c.typed);
        EXPECT_EQ(entry.is_object(), c.value.is_object());

        EXPECT_EQ(written(entry, JsonTextWriter::Layout::indented), to_json_text(c.value));
        EXPECT_EQ(written(entry, JsonTextWriter::Layout::one_line), to_json_line(c.value));
        EXPECT_EQ(entry.to_json(PEER_CASE_KEY), c.value);

        // Inside peers.json, one level in, between two other peers.
        const json::object document{
            {"203.0.113.1", 1}, {PEER_CASE_KEY, c.value}, {"203.0.113.2", 2}};
        std::string file;
        ObjectTextWriter out(file);
        out.member("203.0.113.1", 1);
        entry.write(out.member(PEER_CASE_KEY), PEER_CASE_KEY);
        out.member("203.0.113.2", 2);
        out.close();
        EXPECT_EQ(file, to_json_text(document));

        // A value that is no object reads as an entry with no members.
        expect_same_reading(entry, c.value.is_object() ? c.value.get_object() : json::object{});

        // A copy stands alone: the original's lists and value are freed first.
        std::optional<PeerEntry> original = entry;
        const PeerEntry copy = *original;
        original.reset();
        EXPECT_EQ(written(copy, JsonTextWriter::Layout::indented), to_json_text(c.value));
    }
}

// Notes, a resolved name and an action set on an entry give what assigning
// them on its JSON form gives; an object that this brings into the written
// form (notes missing, or of another kind) is held typed from then on.
TEST(PeerEntry, SettingAMemberIsAssigningItOnTheJsonForm) {
    struct Setter {
        const char* name;
        void (*set)(PeerEntry& entry);
        void (*assign)(json::object& object);
    };
    const Setter setters[] = {
        {"notes", [](PeerEntry& e) { e.set_notes(PEER_CASE_KEY, "new \"notes\" é"); },
         [](json::object& o) { o["notes"] = "new \"notes\" é"; }},
        {"resolved name", [](PeerEntry& e) { e.set_resolved_name(PEER_CASE_KEY, "peer.example"); },
         [](json::object& o) { o["resolved_name"] = "peer.example"; }},
        {"action", [](PeerEntry& e) { e.set_action(PEER_CASE_KEY, "block", true); },
         [](json::object& o) {
             o["action"] = "block";
             o["blocked"] = true;
         }},
    };
    for (const testing::PeerEntryCase& c : testing::peer_entry_cases()) {
        for (const Setter& setter : setters) {
            SCOPED_TRACE(c.name + ", " + setter.name);
            PeerEntry entry = PeerEntry::from_json(json::value(c.value), PEER_CASE_KEY);
            setter.set(entry);
            json::value expected = c.value;
            if (json::object* object = expected.if_object()) {
                setter.assign(*object);
            }
            EXPECT_EQ(written(entry, JsonTextWriter::Layout::indented), to_json_text(expected));
            EXPECT_EQ(entry.is_typed(),
                      PeerEntry::from_json(json::value(expected), PEER_CASE_KEY).is_typed());
        }
    }
    PeerEntry without_notes = [] {
        for (const testing::PeerEntryCase& c : testing::peer_entry_cases()) {
            if (c.name == "a missing member") {
                return PeerEntry::from_json(json::value(c.value), PEER_CASE_KEY);
            }
        }
        throw std::logic_error("no case without notes");
    }();
    ASSERT_FALSE(without_notes.is_typed());
    without_notes.set_notes(PEER_CASE_KEY, "kept");
    EXPECT_TRUE(without_notes.is_typed());
    EXPECT_EQ(without_notes.notes(), "kept");
}

TEST(PeerEntry, FromRecordIsTheEntryItsJsonFormGives) {
    for (const testing::PeerEntryCase& c : testing::peer_entry_cases()) {
        if (!c.typed) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const PeerRecord peer = read_peer(c.value.get_object(), PEER_CASE_KEY);
        const std::optional<PeerEntry> entry = PeerEntry::from_record(peer, PEER_CASE_KEY);
        ASSERT_TRUE(entry.has_value());
        EXPECT_TRUE(entry->is_typed());
        EXPECT_EQ(written(*entry, JsonTextWriter::Layout::indented, 1),
                  written(PeerEntry::from_json(json::value(c.value), PEER_CASE_KEY),
                          JsonTextWriter::Layout::indented, 1));
    }
}

TEST(PeerEntry, FromRecordHasNoTypedFormForOtherAddressesOrPortsOutOfRange) {
    const struct {
        const char* name;
        void (*edit)(PeerRecord&);
    } cases[] = {
        {"another address", [](PeerRecord& p) { p.ip = "198.51.100.8"; }},
        {"a local port above the range", [](PeerRecord& p) { p.local_ports.push_back(65536); }},
        {"a negative remote port", [](PeerRecord& p) { p.remote_ports = {-1}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeerRecord peer = testing::written_peer();
        c.edit(peer);
        EXPECT_FALSE(PeerEntry::from_record(peer, PEER_CASE_KEY).has_value());
    }
}

// Every entry of the stored files of the byte tests, whole files at a time:
// the input files and what a load and a cycle write.
TEST(PeerEntry, WritesEveryStoredPeersFileAsItIs) {
    const std::filesystem::path cases = std::filesystem::path(ONDREL_FIXTURES) / "store_bytes";
    std::size_t files = 0;
    for (const auto& directory : std::filesystem::recursive_directory_iterator(cases)) {
        if (directory.path().filename() != "peers.json") {
            continue;
        }
        SCOPED_TRACE(directory.path().string());
        ++files;
        const LoadResult loaded = read_json_file(directory.path());
        ASSERT_EQ(loaded.status, LoadResult::Status::ok);
        std::string file;
        ObjectTextWriter out(file);
        for (const json::key_value_pair& member : loaded.value.get_object()) {
            const PeerEntry entry = PeerEntry::from_json(json::value(member.value()), member.key());
            entry.write(out.member(member.key()), member.key());
            if (member.value().is_object()) {
                const json::object& stored = member.value().get_object();
                EXPECT_EQ(to_json(entry.read(member.key())),
                          to_json(read_peer(stored, member.key())));
            }
        }
        out.close();
        EXPECT_EQ(file, to_json_text(loaded.value));
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace ondrel
