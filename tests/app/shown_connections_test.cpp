// The connection table's rows followed one change at a time give exactly what
// a rebuild from the whole index gives: the same rows in the same order, the
// same six statistics, the same drop-down choices.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/connection_filter.hpp"
#include "app/records_index.hpp"
#include "app/shown_connections.hpp"

namespace ondrel::testing {
namespace {

// A record of one of a few peers, states and processes, so that filters
// match some and statistics repeat; `tick` orders the observations. The
// fields of its key are drawn from the port, so that a port seen again
// names the same key, and the others may come back changed.
std::shared_ptr<ConnectionRecord> random_record(std::mt19937& random, int port, int tick) {
    static const char* const STATES[] = {"ESTAB", "LISTEN", "UNCONN", "TIME-WAIT", ""};
    static const char* const PROCESSES[] = {"java", "i2prouter", ""};
    static const char* const CLASSES[] = {"i2p_peer", "unknown", "java_network", ""};
    auto pick = [&](int count) { return static_cast<int>(random() % count); };
    std::mt19937 of_port(static_cast<std::mt19937::result_type>(port));
    auto pick_for_port = [&](int count) { return static_cast<int>(of_port() % count); };
    auto record = std::make_shared<ConnectionRecord>();
    record->proto = "tcp";
    record->local_ip = "192.168.1.20";
    record->local_port = port;
    record->remote_ip =
        pick_for_port(6) == 0 ? "*" : "198.51.100." + std::to_string(pick_for_port(20));
    record->remote_port = 15000 + pick_for_port(3);
    record->state = STATES[pick_for_port(5)];
    if (const char* process = PROCESSES[pick(3)]; *process != '\0') {
        record->process_name = process;
    }
    record->classification = CLASSES[pick(4)];
    record->reconnect_count = pick(4);
    // Several records share each moment, so the index order must break ties.
    record->observed_at = "2024-05-01T10:" + std::to_string(10 + tick / 3) + ":00+00:00";
    return record;
}

// A column sort as the table makes one: by the reconnect count, which a
// record seen again may change, or by the classification's text.
SortLevel sort_level(int column, bool descending) {
    SortLevel level;
    level.column = column;
    level.descending = descending;
    if (column == 0) {
        level.add_key = [](SortKeys& keys, const ConnectionRecord& record) {
            keys.add_number(record.reconnect_count);
        };
        level.key = [](const ConnectionRecord& record) {
            return CellKey::of_number(record.reconnect_count);
        };
    } else {
        level.add_key = [](SortKeys& keys, const ConnectionRecord& record) {
            keys.add_cell(record.classification.str());
        };
        level.key = [](const ConnectionRecord& record) {
            return CellKey::of_cell(record.classification.str());
        };
    }
    return level;
}

std::vector<std::size_t> positions_of(const ShownConnections& shown) {
    std::vector<std::size_t> positions;
    for (const ShownConnections::Row& row : shown.rows()) {
        positions.push_back(row.position);
    }
    return positions;
}

// The drop-down lists counted afresh over the whole index.
FilterChoices counted_choices(const RecordsIndex& index) {
    std::set<std::string> states, processes, classes;
    for (const RecordPtr& record : index.records()) {
        if (!record->state.empty()) {
            states.insert(record->state.str());
        }
        processes.insert(std::string(process_key(*record)));
        if (!record->classification.empty()) {
            classes.insert(record->classification.str());
        }
    }
    return {{states.begin(), states.end()},
            {processes.begin(), processes.end()},
            {classes.begin(), classes.end()}};
}

ConnectionFilter live_only(ConnectionFilter filter) {
    filter.live_only = true;
    return filter;
}

TEST(ShownConnections, FollowingChangesEqualsRebuildingAfterRandomCycles) {
    const ConnectionFilter filters[] = {
        make_filter("", ALL_STATES, ALL_PROCESSES, ALL_CLASSES),
        make_filter("198.51.100.1", ALL_STATES, ALL_PROCESSES, ALL_CLASSES),
        make_filter("", "ESTAB", ALL_PROCESSES, ALL_CLASSES),
        make_filter("JAVA", ALL_STATES, "java", "i2p_peer"),
        live_only(make_filter("", ALL_STATES, ALL_PROCESSES, ALL_CLASSES)),
        live_only(make_filter("", "ESTAB", ALL_PROCESSES, ALL_CLASSES)),
    };
    for (const ConnectionFilter& filter : filters) {
        SCOPED_TRACE(filter.needle + "/" + filter.state + "/" + filter.process +
                     (filter.live_only ? "/live only" : ""));
        std::mt19937 random(7);
        RecordsIndex index;
        ShownConnections followed;
        followed.rebuild(filter, index.all());
        int tick = 0;
        for (int cycle = 0; cycle < 60; ++cycle) {
            // New keys and keys seen again, some of them twice in one cycle;
            // now and then a record observed earlier than the newest rows,
            // whose row goes in among the others rather than at the top.
            const int puts = 1 + static_cast<int>(random() % 40);
            // The keys of this cycle are the live ones; those of the cycle
            // before that it does not list stop being live.
            std::vector<std::size_t> listed;
            for (int i = 0; i < puts; ++i) {
                const int port = 20000 + static_cast<int>(random() % (20 + 4 * cycle));
                const int moment =
                    random() % 5 == 0 ? static_cast<int>(random() % static_cast<unsigned>(tick + 1))
                                      : tick;
                ++tick;
                // Keyed by port, so that a key seen again may come back changed.
                listed.push_back(index.put(random_record(random, port, moment)));
            }
            // Now and then a scan that lists nothing at all.
            if (cycle % 11 == 5) {
                listed.clear();
            }
            index.set_live(listed);
            // Now and then the user sorts by a column, on top of the sort
            // before, or goes back to newest first; the cycles keep the order.
            if (cycle % 7 == 3) {
                const int column = static_cast<int>(random() % 2);
                const bool descending = random() % 2 == 0;
                SortLevel level = sort_level(column, descending);
                const std::vector<std::size_t> order = followed.order_by(level);
                RowSort sort = followed.sort();
                std::erase_if(sort, [column](const SortLevel& l) { return l.column == column; });
                sort.insert(sort.begin(), std::move(level));
                followed.reorder(order, std::move(sort));
            } else if (cycle % 13 == 12) {
                followed.reorder(followed.newest_first_order(), {});
            }
            ShownConnections::Merge merge = followed.plan(index.take_changes());
            followed.append(merge);
            // Each row goes where the plan says, which is how the table's
            // selection follows its record.
            const std::vector<std::size_t> before = positions_of(followed);
            followed.arrange(merge);
            for (std::size_t row = 0; row < before.size(); ++row) {
                ASSERT_EQ(followed.rows()[merge.place_of(row)].position, before[row])
                    << "cycle " << cycle << ", row " << row;
            }
            followed.drop(merge);

            ShownConnections rebuilt(followed.sort());
            rebuilt.rebuild(filter, index.all());
            ASSERT_EQ(positions_of(followed), positions_of(rebuilt)) << "cycle " << cycle;
            for (std::size_t row = 0; row < rebuilt.rows().size(); ++row) {
                ASSERT_EQ(followed.rows()[row].record, rebuilt.rows()[row].record);
                ASSERT_EQ(followed.is_live(row), index.is_live(followed.rows()[row].position))
                    << "cycle " << cycle << ", row " << row;
                ASSERT_EQ(rebuilt.is_live(row), followed.is_live(row));
            }
            ASSERT_EQ(followed.statistics(), rebuilt.statistics()) << "cycle " << cycle;
            ASSERT_EQ(index.choices(), counted_choices(index)) << "cycle " << cycle;
        }
    }
}

// A large index is rebuilt in two halves side by side; the merged rows and
// counts are those that following it from empty gives.
TEST(ShownConnections, RebuildingInHalvesEqualsFollowingFromEmpty) {
    for (const char* needle : {"", "198.51.100.1"}) {
        SCOPED_TRACE(needle);
        const ConnectionFilter filter = make_filter(needle, ALL_STATES, ALL_PROCESSES, ALL_CLASSES);
        std::mt19937 random(11);
        RecordsIndex index;
        ShownConnections followed;
        followed.rebuild(filter, index.all());
        int tick = 0;
        for (int cycle = 0; cycle < 10; ++cycle) {
            // Mostly new keys; some seen again, so that the newest records
            // are spread over both halves of the index.
            for (int i = 0; i < 10'000; ++i) {
                const int port = static_cast<int>(random() % (12'000 * (cycle + 1)));
                index.put(random_record(random, port, tick++));
            }
            ShownConnections::Merge merge = followed.plan(index.take_changes());
            followed.append(merge);
            followed.arrange(merge);
            followed.drop(merge);
        }
        ASSERT_GT(index.size(), 50'000u);

        ShownConnections rebuilt;
        ASSERT_TRUE(rebuilt.rebuild(filter, index.all()));
        EXPECT_EQ(positions_of(rebuilt), positions_of(followed));
        EXPECT_EQ(rebuilt.statistics(), followed.statistics());
    }
}

TEST(ShownConnections, RowsThatStayAreNotMovedByOthersChanging) {
    RecordsIndex index;
    std::mt19937 random(3);
    for (int port = 0; port < 5; ++port) {
        index.put(random_record(random, port, 0));
    }
    ShownConnections shown;
    shown.rebuild(ConnectionFilter{}, index.all());
    index.take_changes();

    // One record seen again goes to the top; the plan says where each row went.
    index.put(random_record(random, 3, 30));
    ShownConnections::Merge merge = shown.plan(index.take_changes());
    EXPECT_TRUE(merge.added.empty());
    EXPECT_EQ(merge.kept, 5u);
    EXPECT_EQ(merge.order.front().from, 3u) << "the row of key-3 keeps its identity and moves up";
    EXPECT_EQ(merge.place_of(3), 0u);
    EXPECT_EQ(merge.place_of(0), 1u);
    shown.append(merge);
    shown.arrange(merge);
    shown.drop(merge);
    EXPECT_EQ(shown.rows().front().position, 3u);
}

TEST(ShownConnections, NewestFirstIsTheOrderOfTheTimeTexts) {
    // Written times alone (sorted by their instants), and the same among
    // hand-edited ones (sorted by text): either way the rows come in the
    // descending byte order of their times to the second (the records of
    // one scan are observed microseconds apart), equal seconds in index order.
    const std::vector<std::string> written = {
        "2024-05-01T10:00:00.500000+00:00", "2024-05-01T10:00:00+00:00",
        "2024-05-01T10:00:00.000001+00:00", "2024-05-01T09:59:59.999999+00:00",
        "2024-05-01T10:00:00+00:00",        "2031-01-01T00:00:00+00:00",
    };
    std::vector<std::string> mixed = written;
    mixed.insert(mixed.end(),
                 {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00", "", "2024-05-01T12:00:00+02:00",
                  "yesterday", "2024-05-01T10:00:00.5+00:00"});
    for (const std::vector<std::string>& times : {written, mixed}) {
        RecordsIndex index;
        for (std::size_t i = 0; i < times.size(); ++i) {
            auto record = std::make_shared<ConnectionRecord>();
            record->proto = "tcp";
            record->local_port = static_cast<std::int64_t>(i);
            record->observed_at = times[i];
            index.put(std::move(record));
        }
        std::vector<std::size_t> expected(times.size());
        std::iota(expected.begin(), expected.end(), std::size_t{0});
        std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
            return times[a].substr(0, 19) > times[b].substr(0, 19);
        });

        ShownConnections shown;
        shown.rebuild(ConnectionFilter{}, index.all());
        EXPECT_EQ(positions_of(shown), expected) << times.size() << " times";
    }
}

// A scan observes its records microseconds apart, in the order the socket
// table lists them, and that order changes from scan to scan: the rows of one
// scan keep their places, followed and rebuilt alike.
TEST(ShownConnections, OneScanInAnotherListingOrderKeepsTheRows) {
    const auto scan = [](RecordsIndex& index, const std::vector<int>& listed, int second) {
        for (std::size_t i = 0; i < listed.size(); ++i) {
            auto record = std::make_shared<ConnectionRecord>();
            record->proto = "tcp";
            record->local_port = listed[i];
            record->observed_at = TimeText(TimeText::Instant(
                std::chrono::seconds(1'714'557'600 + second) + std::chrono::microseconds(40 * i)));
            index.put(std::move(record));
        }
    };
    RecordsIndex index;
    scan(index, {1, 2, 3, 4}, 0);
    ShownConnections shown;
    shown.rebuild(ConnectionFilter{}, index.all());
    index.take_changes();
    const std::vector<std::size_t> first = positions_of(shown);
    EXPECT_EQ(first, (std::vector<std::size_t>{0, 1, 2, 3}));

    scan(index, {4, 2, 1, 3}, 5);
    ShownConnections::Merge merge = shown.plan(index.take_changes());
    shown.append(merge);
    shown.arrange(merge);
    shown.drop(merge);
    EXPECT_EQ(positions_of(shown), first);
    ShownConnections rebuilt;
    rebuilt.rebuild(ConnectionFilter{}, index.all());
    EXPECT_EQ(positions_of(rebuilt), first);
}

}  // namespace
}  // namespace ondrel::testing
