/*
 * Builds a list of named stored values that peer_entry_test.cpp loops over, turning each into a
 * PeerEntry and checking its text, its readings and its setters. Cases start from one fixed peer
 * and change it either as a PeerRecord, before conversion to JSON, or as the JSON object itself,
 * which can also take shapes a record cannot hold. A few more are built directly, among them
 * values that are no object at all. Each case states whether the entry must come out typed.
 */
#pragma once
// Stored peer entries, in the written form and in every other form a hand edit
// can leave, for the tests that hold a compact entry against its JSON form.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/json_files.hpp"
#include "core/records.hpp"

namespace ondrel::testing {

struct PeerEntryCase {
    std::string name;
    boost::json::value value;  // stored under PEER_CASE_KEY
    // A case marked true must hold an object: the from_record test calls get_object() on it
    // without checking.
    bool typed;                // whether it has the typed form
};

// An entry has the typed form only if its "ip" equals this key, so the cases and the tests must
// share it.
inline const std::string PEER_CASE_KEY = "198.51.100.7";

// The entry this program writes for a peer seen twice.
inline PeerRecord written_peer() {
    // The test for records without a typed form edits this peer too, so it must itself be valid,
    // with the edit as the only reason for a refusal.
    PeerRecord peer;
    peer.ip = PEER_CASE_KEY;
    peer.first_seen = "2024-05-01T12:00:00.417211+00:00";
    peer.last_seen = "2024-05-01T12:05:00+00:00";
    peer.states = {"ESTAB"};
    peer.local_ports = {51234};
    peer.remote_ports = {15365, 15366};
    peer.processes = {"java"};
    peer.classifications = {"i2p_likely"};
    peer.hit_count = 2;
    peer.reconnect_count = 1;
    peer.action = "observe";
    return peer;
}

inline std::vector<PeerEntryCase> peer_entry_cases() {
    namespace json = boost::json;
    std::vector<PeerEntryCase> cases;
    // Each case gets a fresh peer, so edits do not add up. The flag is fixed to true: an edit must
    // keep the ip equal to the key and the ports within 0 to 65535.
    auto record = [&](std::string name, const std::function<void(PeerRecord&)>& edit) {
        PeerRecord peer = written_peer();
        edit(peer);
        cases.push_back({std::move(name), to_json(peer), true});
    };
    // Assigning to a member that exists keeps its place in the object, so such an edit changes the
    // value and not the order.
    auto edited = [&](std::string name, bool typed,
                      const std::function<void(json::object&)>& edit) {
        json::object entry = to_json(written_peer());
        edit(entry);
        cases.push_back({std::move(name), std::move(entry), typed});
    };
    auto numbers = [](std::int64_t first, std::size_t count) {
        std::vector<std::int64_t> list;
        for (std::size_t i = 0; i < count; ++i) {
            list.push_back(first + static_cast<std::int64_t>(i));
        }
        return list;
    };
    auto texts = [](std::size_t count) {
        std::vector<std::string> list;
        for (std::size_t i = 0; i < count; ++i) {
            list.push_back("state " + std::to_string(i));
        }
        return list;
    };

    record("written form", [](PeerRecord&) {});
    // The fresh record loses its ip as well; without putting the key back this would be an entry
    // for another address.
    record("everything empty", [](PeerRecord& p) {
        p = PeerRecord{};
        p.ip = PEER_CASE_KEY;
    });
    // One empty text must stay distinct from no text: the list is written as [""] and not as [].
    record("a single empty text", [](PeerRecord& p) { p.states = {""}; });
    record("an empty text after another", [](PeerRecord& p) { p.processes = {"java", ""}; });
    record("two texts", [](PeerRecord& p) { p.classifications = {"i2p_likely", "java_network"}; });
    record("ports at the ends of the range", [](PeerRecord& p) {
        p.local_ports = {0, 65535};
        p.remote_ports = {65535, 0, 1};
    });
    record("four ports", [](PeerRecord& p) { p.remote_ports = {1, 2, 3, 4}; });
    for (std::size_t length : {31, 32, 33}) {
        // The remote ports end exactly at 65535: for 33 they run from 65503 to 65535.
        record(std::to_string(length) + " texts and ports", [&](PeerRecord& p) {
            p.states = texts(length);
            p.processes = texts(length);
            p.local_ports = numbers(40000, length);
            p.remote_ports = numbers(65535 - static_cast<std::int64_t>(length) + 1, length);
        });
    }
    record("non-ASCII, escapes and notes", [](PeerRecord& p) {
        p.resolved_name = "Café.Example";
        p.processes = {"Jäva", "ÜNKNOWN", "line\nbreak"};
        p.action = "Block";
        p.notes = "First line\nsecond \"quoted\" \\ tab\t é 😀 \x01 \u2028 end";
    });
    // The lengths are passed because a string built from the bare literal would end at the NUL,
    // leaving "a" and an empty text.
    record("a NUL in a text", [](PeerRecord& p) {
        p.notes = std::string("a\0b", 3);
        p.states = {std::string("\0", 1)};
    });
    // Still typed, so times in other forms, even "x", must come back letter for letter.
    record("hand-edited times", [](PeerRecord& p) {
        p.first_seen = "2024-05-01T12:00:00+02:00";
        p.last_seen = std::string("x");
    });
    record("times with seven fraction digits and Z", [](PeerRecord& p) {
        p.first_seen = "2024-05-01T12:00:00.1234567+00:00";
        p.last_seen = "2024-05-01T12:00:00Z";
    });
    record("blocked with a name and notes", [](PeerRecord& p) {
        p.blocked = true;
        p.action = "block";
        p.resolved_name = "peer.example";
        p.notes = "seen from the office\n";
    });
    record("counts at the ends of the range", [](PeerRecord& p) {
        p.hit_count = std::numeric_limits<std::int64_t>::max();
        p.reconnect_count = std::numeric_limits<std::int64_t>::min();
    });

    edited("a port above the range", false, [](json::object& e) {
        e["local_ports"] = json::array{51234, 65536};
    });
    edited("a negative port", false, [](json::object& e) { e["remote_ports"] = json::array{-1}; });
    edited("a port as text", false,
           [](json::object& e) { e["local_ports"] = json::array{"51234"}; });
    edited("an address that is not the key", false,
           [](json::object& e) { e["ip"] = "198.51.100.8"; });
    edited("an unknown member", false, [](json::object& e) { e["tag"] = "mine"; });
    // A test finds this case by its name and throws if it is gone; setting notes on it must make
    // the entry typed.
    edited("a missing member", false, [](json::object& e) { e.erase("notes"); });
    edited("members out of order", false, [](json::object& e) {
        // Copied first, since erase destroys the member. Put back at the front, it leaves the same
        // members and values in another order.
        const json::value notes = e["notes"];
        e.erase("notes");
        json::object reordered;
        reordered["notes"] = notes;
        for (const auto& member : e) {
            reordered[member.key()] = member.value();
        }
        e = std::move(reordered);
    });
    edited("a count as text", false, [](json::object& e) { e["hit_count"] = "5"; });
    // Equal to 5 in value, but its JSON kind is double, and that alone rules out the typed form.
    edited("a count as a double", false, [](json::object& e) { e["hit_count"] = 5.0; });
    edited("a count above the signed range", false,
           [](json::object& e) { e["hit_count"] = std::numeric_limits<std::uint64_t>::max(); });
    edited("blocked as a number", false, [](json::object& e) { e["blocked"] = 0; });
    edited("a list as an object", false, [](json::object& e) {
        e["states"] = json::object{{"a", "ESTAB"}};
    });
    edited("a text list holding a number", false, [](json::object& e) {
        e["processes"] = json::array{1, "java"};
    });
    edited("notes as a list", false, [](json::object& e) { e["notes"] = json::array{}; });
    // Parsed as a file is: the later "ip" takes the first one's place.
    cases.push_back({"a member twice",
                     *parse_json_text(
                         R"({"ip": "x", "ip": "198.51.100.7", "first_seen": "", "last_seen": "",
                         "states": [], "local_ports": [], "remote_ports": [], "processes": [],
                         "classifications": [], "hit_count": 0, "reconnect_count": 0,
                         "action": "observe", "blocked": false, "resolved_name": "", "notes": ""})"),
                     true});
    // The setters must leave these values unchanged, and reading them must give what an empty
    // object gives.
    for (auto& [name, value] : std::vector<std::pair<std::string, json::value>>{
             {"a text", "x"}, {"a number", 5}, {"null", nullptr}, {"a list", json::array{}}}) {
        cases.push_back({"an entry that is " + name, std::move(value), false});
    }
    return cases;
}

}  // namespace ondrel::testing
