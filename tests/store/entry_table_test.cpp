// The table the store holds its growing maps in: insertion order, ids that
// never move, and removals that keep the order and ids of the rest.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/entry_table.hpp"

namespace ondrel::store_test {
namespace {

using Table = EntryTable<std::string>;
using Id = Table::Id;

// Checks a keyed table by copying its entries out as id, key and value and comparing them with
// hand-written lists or with a model. The listing helper walks the table through its visitor, so
// each listing also checks where the walk ends. The tests go from short step lists, through a walk
// cut into slices and chunks emptied whole, to a long random run. Throughout, ids are expected to
// count up from 0, one for each put of a key the table does not hold at that moment.
struct Listed {
    Id id;
    std::string key;
    std::string entry;
    bool operator==(const Listed&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Listed.
// With it a failed comparison prints an entry as "2 c=3" and not as raw bytes.
std::ostream& operator<<(std::ostream& out, const Listed& listed) {
    return out << listed.id << " " << listed.key << "=" << listed.entry;
}

// Every entry from id `first` on, in the table's order.
std::vector<Listed> listed_from(const Table& table, Id first = 0) {
    std::vector<Listed> all;
    const Id end = table.visit_from(first, [&](Id id, std::string_view key, const std::string& e) {
        // The key arrives as a view, so it is copied into a string that can outlive the walk.
        all.push_back({id, std::string(key), e});
        return true;
    });
    // A walk that is never told to stop must return the end id, even when it visits nothing.
    // EXPECT is needed here because the ASSERT macros only work in functions that return void.
    EXPECT_EQ(end, table.end_id());
    return all;
}

TEST(EntryTableTest, PutsAndRemovalsKeepOrderAndIds) {
    // Each step is a put ("k=v") or a removal ("-k"), then the whole table.
    const struct {
        const char* name;
        std::vector<std::string> steps;
        std::vector<Listed> expected;
    } cases[] = {
        {"new keys go last", {"b=1", "a=2", "c=3"}, {{0, "b", "1"}, {1, "a", "2"}, {2, "c", "3"}}},
        {"a key put again keeps its place and id",
         {"b=1", "a=2", "b=9"},
         {{0, "b", "9"}, {1, "a", "2"}}},
        {"a removal keeps the order and ids of the rest",
         {"a=1", "b=2", "c=3", "-b"},
         {{0, "a", "1"}, {2, "c", "3"}}},
        {"a key removed and put again goes last with a new id",
         {"a=1", "b=2", "c=3", "-a", "a=4"},
         {{1, "b", "2"}, {2, "c", "3"}, {3, "a", "4"}}},
        {"removing a key that is not there changes nothing", {"a=1", "-x"}, {{0, "a", "1"}}},
        {"an emptied table gives no id twice", {"a=1", "-a", "a=2"}, {{1, "a", "2"}}},
        {"the empty key is a key", {"=1", "a=2", "-a"}, {{0, "", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Table table;
        for (const std::string& step : c.steps) {
            // A leading '-' marks a removal, so no step can put a key that starts with one.
            if (step.starts_with('-')) {
                table.remove(step.substr(1));
            } else {
                // The split is at the first '='. For "=1" that is position 0, which gives the
                // empty key and the entry "1".
                const std::size_t equals = step.find('=');
                table.put(step.substr(0, equals), step.substr(equals + 1));
            }
        }
        EXPECT_EQ(listed_from(table), c.expected);
        EXPECT_EQ(table.size(), c.expected.size());
        for (const Listed& listed : c.expected) {
            // ASSERT ends the test on a null result, because the next line dereferences the same
            // lookup.
            ASSERT_NE(table.find(listed.key), nullptr);
            EXPECT_EQ(*table.find(listed.key), listed.entry);
            EXPECT_EQ(table.id_of(listed.key), listed.id);
            // This compares addresses, not text: lookup by id and lookup by key must reach the
            // same stored entry.
            EXPECT_EQ(table.at(listed.id), table.find(listed.key));
        }
    }
}

TEST(EntryTableTest, PutTellsWhetherTheKeyIsNew) {
    Table table;
    const auto first = table.put("a", "1");
    EXPECT_TRUE(first.added);
    EXPECT_EQ(first.id, 0u);
    const auto again = table.put("a", "2");
    EXPECT_FALSE(again.added);
    EXPECT_EQ(again.id, 0u);
    // The result must refer to the entry inside the table, so the addresses are compared. A copy
    // with equal text would fail.
    EXPECT_EQ(&again.entry, table.find("a"));
    // Both puts used one key, so only id 0 has been given out and 1 is still the end id.
    EXPECT_EQ(table.at(1), nullptr) << "an id never given";
}

std::string numbered(const char* prefix, int number) {
    std::string text = prefix;
    text += std::to_string(number);
    return text;
}

// A walk in slices goes on from where it stopped, whatever was added or
// removed in between, and reaches exactly the entries still there when it
// passes them, in order.
TEST(EntryTableTest, AWalkInSlicesGoesOnAcrossRemovals) {
    Table table;
    // Keys stay here after their removal from the table, so the expected walk can be worked out at
    // the end.
    std::map<Id, std::string> keys;  // every key put, by id
    auto put = [&](std::string key) { keys[table.put(key, "").id] = key; };
    for (int i = 0; i < 5000; ++i) {
        put(numbered("k", i));
    }
    std::vector<std::string> seen;
    std::set<Id> removed_ahead;
    Id next = 0;
    for (int slice = 0; next != table.end_id(); ++slice) {
        int steps = 0;
        next = table.visit_from(next, [&](Id id, std::string_view key, const std::string&) {
            EXPECT_EQ(keys.at(id), key);
            seen.emplace_back(key);
            // The 700th entry is still recorded before the walk is told to stop. The first slice
            // therefore sees ids 0 to 699 and the next one starts at 700.
            return ++steps < 700;
        });
        if (next == table.end_id()) {
            break;
        }
        // Between two slices: the entry the walk saw last goes, one ahead of
        // it goes, and a new key comes last.
        table.remove(keys.at(next - 1));
        // Near the end there may be no id 100 places ahead, and the contains check keeps at() from
        // throwing.
        if (keys.contains(next + 100) && table.remove(keys.at(next + 100))) {
            removed_ahead.insert(next + 100);
        }
        put(numbered("new", slice));
    }
    std::vector<std::string> expected;
    // The map runs in id order, which is also the order of insertion. Keys added between slices
    // belong here too, since the walk reaches them later.
    for (const auto& [id, key] : keys) {
        if (!removed_ahead.contains(id)) {
            expected.push_back(key);
        }
    }
    EXPECT_EQ(seen, expected);
    // Without this the test could pass without having removed anything ahead of the walk.
    EXPECT_FALSE(removed_ahead.empty());
}

TEST(EntryTableTest, WholeChunksEmptiedAtTheFrontAndInTheMiddle) {
    Table table;
    const Id chunk = Table::CHUNK_IDS;
    // Keys are put in counting order into a fresh table, so each key is its own id in decimal.
    for (Id i = 0; i < 4 * chunk; ++i) {
        table.put(std::to_string(i), "");
    }
    for (Id i = 0; i < chunk; ++i) {
        table.remove(std::to_string(i));              // the first chunk
        table.remove(std::to_string(2 * chunk + i));  // the third
    }
    const std::vector<Listed> left = listed_from(table);
    ASSERT_EQ(left.size(), 2 * chunk);
    EXPECT_EQ(left.front().id, chunk);
    // The second and fourth chunks remain, side by side in the listing. If a chunk held 8 ids,
    // they would be 8 to 15 and 24 to 31, so left[7] is 15 and left[8] is 24.
    EXPECT_EQ(left[chunk - 1].id, 2 * chunk - 1);
    EXPECT_EQ(left[chunk].id, 3 * chunk);
    EXPECT_EQ(table.at(0), nullptr);
    EXPECT_EQ(table.at(2 * chunk), nullptr);
    EXPECT_NE(table.at(3 * chunk), nullptr);
    // A walk from a place in an emptied chunk goes on from the next entry.
    EXPECT_EQ(listed_from(table, 2 * chunk + 5).front().id, 3 * chunk);
    EXPECT_EQ(listed_from(table, 5).front().id, chunk);

    for (Id i = chunk; i < 2 * chunk; ++i) {
        table.remove(std::to_string(i));
    }
    for (Id i = 3 * chunk; i < 4 * chunk; ++i) {
        table.remove(std::to_string(i));
    }
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(listed_from(table).empty());
    // Emptying the table does not restart the ids: the next one follows the last ever given.
    EXPECT_EQ(table.put("again", "").id, 4 * chunk);
    EXPECT_EQ(listed_from(table), (std::vector<Listed>{{4 * chunk, "again", ""}}));
}

// Many keys, half of them removed at random and some put again, against a
// plain ordered model of what the table promises.
TEST(EntryTableTest, AgreesWithASimpleModel) {
    // The fixed seed makes a failing run repeatable with the same standard library.
    std::mt19937 random(24);
    Table table;
    std::map<Id, Listed> model;
    // Finds the model's id for a key. It must change together with `model`, or the two disagree
    // about which keys are present.
    std::unordered_map<std::string, Id> model_ids;
    Id next = 0;
    auto pick = [&](std::size_t below) {
        // Both bounds are inclusive, hence the minus one. `below` must be at least 1, as 0 would
        // wrap to the largest value.
        return std::uniform_int_distribution<std::size_t>(0, below - 1)(random);
    };
    auto model_from = [&](Id first) {
        std::vector<Listed> listed;
        // If `first` was removed or never given, lower_bound starts at the next id still present.
        for (auto it = model.lower_bound(first); it != model.end(); ++it) {
            listed.push_back(it->second);
        }
        return listed;
    };
    constexpr std::size_t KEYS = 100'000;
    for (std::size_t round = 0; round < 3 * KEYS; ++round) {
        const std::string key = "key" + std::to_string(pick(KEYS));
        const auto in_model = model_ids.find(key);
        const bool present = in_model != model_ids.end();
        // Every third round removes, whether or not the key is there, so the return value is
        // checked for both outcomes.
        if (round % 3 == 2) {
            EXPECT_EQ(table.remove(key), present);
            if (present) {
                model.erase(in_model->second);
                model_ids.erase(in_model);
            }
            continue;
        }
        const std::string entry = std::to_string(round);
        const auto put = table.put(key, entry);
        EXPECT_EQ(put.added, !present);
        if (present) {
            // A second put changes the entry alone; id and place stay.
            model.at(in_model->second).entry = entry;
        } else {
            model_ids[key] = next;
            model[next] = {next, key, entry};
            ++next;
        }
        // Listing the whole table is slow, so it is done rarely. Removal rounds have already
        // continued, which leaves rounds such as 0, 40000 and 60000.
        if (round % 20'000 == 0) {
            ASSERT_EQ(listed_from(table), model_from(0)) << "round " << round;
        }
    }
    ASSERT_EQ(listed_from(table), model_from(0));
    ASSERT_EQ(table.size(), model.size());
    for (int probe = 0; probe < 200; ++probe) {
        // The range runs a little past the last id given, so probes also hit removed ids and ids
        // not yet in use.
        const Id from = pick(static_cast<std::size_t>(next) + 10);
        ASSERT_EQ(listed_from(table, from), model_from(from));
        EXPECT_EQ(table.at(from) != nullptr, model.contains(from));
        const auto& [key, id] =
            *std::next(model_ids.begin(), static_cast<std::ptrdiff_t>(pick(model_ids.size())));
        EXPECT_EQ(table.id_of(key), id);
        EXPECT_EQ(*table.find(key), model.at(id).entry);
    }
}

}  // namespace
}  // namespace ondrel::store_test
