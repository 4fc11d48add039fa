// A connection history entry held compactly writes the same text as its JSON
// value, and a sighting changes it exactly as it changes that value.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "core/json_files.hpp"
#include "store/history_entry.hpp"

namespace ondrel::store_test {
namespace {

namespace json = boost::json;

// Entries as a file can hold them, and whether they are in the written form.
const struct {
    const char* text;
    // True when from_json should hold the entry compactly: exactly these five members in this
    // order, times as strings of any content, counts that fit a signed 64-bit integer, and a
    // boolean mark. So -4 and 9223372036854775807 qualify, while 18446744073709551615, 2.0 and a
    // mark of 0 do not.
    bool compact;
} ENTRIES[] = {
    {R"({"first_seen": "2024-05-01T12:00:00+00:00", "last_seen": "2024-05-01T12:00:05.250000+00:00",
        "seen_count": 3, "reconnect_count": 1, "was_active": true})",
     true},
    {R"({"first_seen": "2024-05-01T12:00:00", "last_seen": "2024-05-01T12:00:00Z",
        "seen_count": -4, "reconnect_count": 9223372036854775807, "was_active": false})",
     true},
    {R"({"first_seen": "2024-05-01T14:00:00+02:00", "last_seen": "2024-05-01T12:00:00.1234567+00:00",
        "seen_count": 0, "reconnect_count": 0, "was_active": false})",
     true},
    {R"({"first_seen": "", "last_seen": "x \"é\" 🙂 \u0001 \u2028", "seen_count": 1,
        "reconnect_count": 0, "was_active": true})",
     true},
    {R"({"first_seen": "2024-05-01T12:00:00+00:00", "last_seen": "2024-05-01T12:00:00+00:00",
        "seen_count": 18446744073709551615, "reconnect_count": 0, "was_active": true})",
     false},
    {R"({"first_seen": "2024-05-01T12:00:00+00:00", "last_seen": "2024-05-01T12:00:00+00:00",
        "seen_count": 2.0, "reconnect_count": 0, "was_active": true})",
     false},
    {R"({"first_seen": 5, "last_seen": "2024-05-01T12:00:00+00:00", "seen_count": 2,
        "reconnect_count": 0, "was_active": true})",
     false},
    {R"({"first_seen": "2024-05-01T12:00:00+00:00", "last_seen": "2024-05-01T12:00:00+00:00",
        "seen_count": 2, "reconnect_count": 0, "was_active": 0})",
     false},
    {R"({"last_seen": "2024-05-01T12:00:00+00:00", "first_seen": "2024-05-01T12:00:00+00:00",
        "seen_count": 2, "reconnect_count": 0, "was_active": true})",
     false},
    {R"({"first_seen": "2024-05-01T12:00:00+00:00", "last_seen": "2024-05-01T12:00:00+00:00",
        "seen_count": 2, "reconnect_count": 0})",
     false},
    {R"({"first_seen": "2024-05-01T12:00:00+00:00", "last_seen": "2024-05-01T12:00:00+00:00",
        "seen_count": 2, "reconnect_count": 0, "was_active": true, "note": {"deep": [[{}], []]}})",
     false},
    {R"({})", false},
    {R"("x")", false},
    {R"(5)", false},
    {R"(null)", false},
    {R"([])", false},
    {R"([1, {"a": -0.0}, 1e999])", false},
};

json::value parsed(const char* text) {
    return parse_json_text(text).value();
}

std::string written(const HistoryEntry& entry, JsonTextWriter::Layout layout) {
    std::string out;
    JsonTextWriter writer(out, layout);
    entry.write(writer);
    return out;
}

// Takes each entry in through from_json and out again as a value, as text in both layouts, as a
// member of a larger document, as a copy and from a moved value. The form it is held in must show
// in none of them.
TEST(HistoryEntryTest, WritesTheTextOfItsJsonValue) {
    for (const auto& e : ENTRIES) {
        SCOPED_TRACE(e.text);
        const json::value value = parsed(e.text);
        const HistoryEntry entry = HistoryEntry::from_json(value);
        // Needed because the comparisons below would also pass if an entry in the written form
        // were kept aside as plain JSON.
        EXPECT_EQ(entry.is_compact(), e.compact);
        // Equality of Boost.JSON objects ignores member order, so this line alone would accept
        // reordered members; the text comparisons that follow do not.
        EXPECT_EQ(entry.to_json(), value);
        EXPECT_EQ(written(entry, JsonTextWriter::Layout::indented), to_json_text(value));
        EXPECT_EQ(written(entry, JsonTextWriter::Layout::one_line), to_json_line(value));
        // As a member of a whole document, one level in.
        std::string document;
        // A member ahead of the entry puts it after a comma and one level deeper, neither of which
        // shows when an entry is written on its own.
        ObjectTextWriter members(document);
        members.member("a", json::object{{"b", 1}});
        entry.write(members.member("k"));
        members.close();
        EXPECT_EQ(document,
                  to_json_text(json::object{{"a", json::object{{"b", 1}}}, {"k", value}}));
        // A copy, and a value taken whole, are the same entry.
        EXPECT_EQ(HistoryEntry(entry).to_json(), value);
        json::value moved = value;
        EXPECT_EQ(HistoryEntry::from_json(std::move(moved)).to_json(), value);
    }
}

// The same entry held compactly and kept aside (an unknown first member keeps
// it aside) gives the same sightings and marks, and changes alike.
TEST(HistoryEntryTest, ASightingChangesACompactEntryAsItsJsonValue) {
    // Against a stored first_seen of 12:00:00 UTC, the first time is 10 seconds later and the
    // second nearly an hour earlier, so elapsed time of either sign is covered; the third cannot
    // be parsed.
    const char* const NOWS[] = {"2024-05-01T12:00:10+00:00", "2024-05-01T11:00:00.000001+00:00",
                                "not a time"};
    // Works on its own copy, taken by value. Erasing can move the last member into the gap, which
    // does not matter here because object equality ignores order.
    auto without_unknown = [](json::value value) {
        value.as_object().erase("unknown");
        return value;
    };
    for (const auto& e : ENTRIES) {
        if (!e.compact) {
            continue;
        }
        for (const char* now : NOWS) {
            for (int flags = 0; flags < 4; ++flags) {
                const bool active = flags & 1;
                const bool listed = flags & 2;
                SCOPED_TRACE(std::string(e.text) + " at " + now + " active " +
                             std::to_string(active) + " listed " + std::to_string(listed));
                const json::value value = parsed(e.text);
                json::object with_unknown{{"unknown", 1}};
                for (const auto& member : value.as_object()) {
                    // The unknown member goes in first and the stored ones follow in their order,
                    // so the entry differs from the written form by that one member alone.
                    with_unknown.emplace(member.key(), member.value());
                }
                HistoryEntry compact = HistoryEntry::from_json(value);
                HistoryEntry aside = HistoryEntry::from_json(json::value(with_unknown));
                // Assertions rather than expectations: with both entries in the same form, the
                // comparisons below would prove nothing.
                ASSERT_TRUE(compact.is_compact());
                ASSERT_FALSE(aside.is_compact());
                EXPECT_EQ(compact.may_be_active(), aside.may_be_active());

                const auto seen = compact.see(TimeText(now), active, listed);
                const auto seen_aside = aside.see(TimeText(now), active, listed);
                EXPECT_EQ(seen.reconnected, seen_aside.reconnected);
                // For the entry stored with 9223372036854775807 reconnects, this fixes only that
                // both forms give the same count, not which count.
                EXPECT_EQ(seen.reconnect_count, seen_aside.reconnect_count);
                EXPECT_EQ(seen.first_seen, seen_aside.first_seen);
                if (compact.first_seen_instant()) {  // else a duration from the clock
                    EXPECT_EQ(seen.duration_seconds, seen_aside.duration_seconds);
                }
                EXPECT_EQ(compact.to_json(), without_unknown(aside.to_json()));
                EXPECT_EQ(compact.first_seen_instant(), aside.first_seen_instant());
                EXPECT_EQ(compact.last_seen_instant(), aside.last_seen_instant());
                EXPECT_EQ(compact.may_be_active(), aside.may_be_active());

                // True is expected even where the mark is already clear, as after a sighting with
                // active false, so the result does not say whether anything changed.
                EXPECT_TRUE(compact.mark_inactive());
                EXPECT_TRUE(aside.mark_inactive());
                EXPECT_EQ(compact.to_json(), without_unknown(aside.to_json()));
                EXPECT_FALSE(compact.may_be_active());
            }
        }
    }
}

// Applies one operation to each stored value, then checks its members, the form it is held in and
// its exact text. An entry kept aside returns to the compact form once a change leaves it with
// just the five written members in their order.
TEST(HistoryEntryTest, EntriesOutOfTheWrittenFormChangeAsTheirJsonValue) {
    const struct {
        const char* name;
        const char* stored;
        bool (*change)(HistoryEntry&);
        const char* expected;
        bool compact_after;
    } cases[] = {
        {"a value that is no object is seen afresh", R"([1])",
         [](HistoryEntry& e) {
             // Active and unlisted, yet no reconnect is counted: [1] holds no earlier sighting, so
             // the entry starts with seen_count 1 and reconnect_count 0.
             return e.see(TimeText("2024-05-01T12:00:10+00:00"), true, false).reconnected;
         },
         R"({"first_seen": "2024-05-01T12:00:10+00:00", "last_seen": "2024-05-01T12:00:10+00:00",
             "seen_count": 1, "reconnect_count": 0, "was_active": true})",
         true},
        {"lenient counts and mark come into the written form",
         R"({"first_seen": "2024-05-01T12:00:00+00:00", "last_seen": "2024-05-01T12:00:00+00:00",
             "seen_count": "2", "reconnect_count": 1.5, "was_active": 0})",
         [](HistoryEntry& e) {
             // The text "2" counts as 2 and becomes 3. The mark 0 counts as not active, so this
             // active sighting is a reconnect, and 1.5 is cut to 1 and becomes 2.
             return e.see(TimeText("2024-05-01T12:00:10+00:00"), true, false).reconnected;
         },
         R"({"first_seen": "2024-05-01T12:00:00+00:00", "last_seen": "2024-05-01T12:00:10+00:00",
             "seen_count": 3, "reconnect_count": 2, "was_active": true})",
         true},
        {"missing members are added last", R"({"x": 1})",
         [](HistoryEntry& e) {
             // An absent seen_count starts from 0 and becomes 1. Neither first_seen nor
             // reconnect_count is added, so the entry stays out of the written form even apart
             // from its unknown x.
             return e.see(TimeText("2024-05-01T12:00:10+00:00"), false, false).reconnected;
         },
         R"({"x": 1, "last_seen": "2024-05-01T12:00:10+00:00", "seen_count": 1,
             "was_active": false})",
         false},
        {"a mark added last", R"({"seen_count": 1})",
         [](HistoryEntry& e) { return e.mark_inactive(); },
         R"({"seen_count": 1, "was_active": false})", false},
        {"no mark on a value that is no object", R"("x")",
         [](HistoryEntry& e) { return !e.mark_inactive(); }, R"("x")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryEntry entry = HistoryEntry::from_json(parsed(c.stored));
        c.change(entry);
        // Member order is ignored here too; the text comparison below is what requires added
        // members to come last.
        EXPECT_EQ(entry.to_json(), parsed(c.expected));
        EXPECT_EQ(entry.is_compact(), c.compact_after);
        EXPECT_EQ(written(entry, JsonTextWriter::Layout::indented),
                  to_json_text(parsed(c.expected)));
    }
}

}  // namespace
}  // namespace ondrel::store_test
