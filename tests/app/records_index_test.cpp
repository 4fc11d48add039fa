// The records index finds each record by the key the record gives, without
// holding the key itself: a known key keeps its place, an unknown one is not
// found however close it is to a known one.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/records_index.hpp"

namespace ondrel::testing {
namespace {

// Puts connection records into a RecordsIndex and checks lookups, positions, changes and filter
// choices against what was put. Expected keys are taken from record_key, so the layout of a key is
// not repeated here. make_record fixes the protocol and the local end; the cases tell records
// apart by remote address, remote port, pid and state, while the note marks which of two records
// with one key the index holds.
RecordPtr make_record(std::string_view remote_ip, std::int64_t remote_port,
                      std::optional<std::int64_t> pid, std::string_view state,
                      std::string_view note = "") {
    auto record = std::make_shared<ConnectionRecord>();
    record->proto = "tcp";
    record->local_ip = "10.0.0.5";
    record->local_port = 40022;
    record->remote_ip = remote_ip;
    record->remote_port = remote_port;
    record->pid = pid;
    record->state = state;
    record->classification = "i2p_peer";
    record->note = note;
    return record;
}

TEST(RecordsIndex, FindsEachRecordByItsKeyAndKeepsTheFirstPlace) {
    struct Put {
        RecordPtr record;
        std::size_t position;  // where the index keeps it
    };
    const Put puts[] = {
        {make_record("203.0.113.9", 4444, 2211, "ESTAB", "first"), 0},
        {make_record("203.0.113.9", 4444, 2211, "TIME-WAIT"), 1},
        {make_record("203.0.113.90", 4444, 2211, "ESTAB"), 2},
        {make_record("203.0.113.9", 44444, 2211, "ESTAB"), 3},
        {make_record("203.0.113.9", 4444, std::nullopt, "ESTAB", "no pid"), 4},
        // Seen again: takes the place of the record of its key.
        {make_record("203.0.113.9", 4444, 2211, "ESTAB", "again"), 0},
        // An absent pid is written 0 in the key: the same key as pid 0.
        {make_record("203.0.113.9", 4444, 0, "ESTAB", "pid 0"), 4},
    };
    RecordsIndex index;
    for (const Put& put : puts) {
        index.put(put.record);
    }
    ASSERT_EQ(index.size(), 5u);
    // Replaced records are looked up too: the key of the first put must lead to the record put
    // sixth, since both share position 0.
    for (const Put& put : puts) {
        const std::string key = record_key(*put.record);
        SCOPED_TRACE(key);
        EXPECT_EQ(index.find(key), index.records()[put.position]);
        EXPECT_EQ(record_key(*index.records()[put.position]), key);
    }
    EXPECT_EQ(index.records()[0]->note, "again");
    EXPECT_EQ(index.records()[4]->note, "pid 0");

    // Near misses of one known key: empty, last character cut, one character added, and the first
    // character swapped for x at equal length.
    const std::string known = record_key(*puts[0].record);
    for (const std::string& unknown : {std::string(), known.substr(0, known.size() - 1),
                                       known + "B", std::string("x").append(known, 1)}) {
        EXPECT_EQ(index.find(unknown), nullptr) << unknown;
    }

    // Seven puts touched five positions; each is reported once with the record now held there, and
    // taking the changes empties the list.
    std::vector<std::size_t> changed;
    for (const IndexedRecord& change : index.take_changes()) {
        changed.push_back(change.position);
        EXPECT_EQ(change.record, index.records()[change.position]);
    }
    EXPECT_EQ(changed, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(index.take_changes().empty());
}

TEST(RecordsIndex, FindsEveryKeyAfterItsTableGrew) {
    RecordsIndex index;
    constexpr int COUNT = 20000;
    auto record_of = [](int i, std::string_view note) {
        return make_record("198.51." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                           10000 + i % 7, 2211, "ESTAB", note);
    };
    for (int i = 0; i < COUNT; ++i) {
        index.put(record_of(i, "first"));
    }
    for (int i = 0; i < COUNT; i += 3) {
        index.put(record_of(i, "again"));
    }
    ASSERT_EQ(index.size(), static_cast<std::size_t>(COUNT));
    for (int i = 0; i < COUNT; ++i) {
        // The key comes from a newly made record, so the lookup rests on the key fields and not on
        // a shared pointer.
        const RecordPtr found = index.find(record_key(*record_of(i, "")));
        ASSERT_EQ(found, index.records()[i]) << i;
        ASSERT_EQ(found->note, i % 3 == 0 ? "again" : "first") << i;
    }
}

TEST(RecordsIndex, ARecordReplacedInPlaceIsFoundAndCountedInstead) {
    RecordsIndex index;
    const RecordPtr listening = make_record("*", 0, 2211, "LISTEN");
    index.put(make_record("203.0.113.9", 4444, 2211, "ESTAB"));
    index.put(listening);
    // Only the classification differs in the copy, so it answers to the key of the record it
    // replaces at position 1.
    auto renamed = std::make_shared<ConnectionRecord>(*listening);
    renamed->classification = "listener";
    index.replace(1, renamed);

    EXPECT_EQ(index.find(record_key(*listening)), renamed);
    EXPECT_EQ(index.size(), 2u);
    // Both records were made as i2p_peer, so listener can come only from the replacement; i2p_peer
    // stays because of the record at position 0.
    EXPECT_EQ(index.choices().classifications, (std::vector<std::string>{"i2p_peer", "listener"}));
    EXPECT_EQ(index.choices().states, (std::vector<std::string>{"ESTAB", "LISTEN"}));
}

}  // namespace
}  // namespace ondrel::testing
