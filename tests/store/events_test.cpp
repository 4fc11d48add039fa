// Logged records: counted in the runtime state at once, kept in memory, and
// written to events.json whole with the documents, with the same result as one
// capped append each.

#include <system_error>

#include "store/store_fixture.hpp"

namespace ondrel::store_test {
namespace {

namespace fs = std::filesystem;

// Checks how logged records travel from a store's memory to events.json and the state file. The
// central test feeds the same records to two temporary homes, one through single appends and one
// through the store, and compares the resulting files. The others look at the counters before
// anything is written, at a write that fails and is repeated, and at a queue longer than the cap.
// In each of them log_event only queues and counts, and persist_all does the writing.
std::string array_of_numbers(std::size_t count) {
    boost::json::array numbers;
    for (std::size_t i = 0; i < count; ++i) {
        numbers.emplace_back(i);
    }
    return boost::json::serialize(numbers);
}

std::vector<ConnectionRecord> three_records() {
    std::vector<ConnectionRecord> records;
    for (int second : {1, 2, 3}) {
        // The records differ only in their time, which lets a test see their order. The fixed "0"
        // before the digit limits the seconds to 1 through 9.
        records.push_back(make_record("198.51.100.7", "ESTAB",
                                      "2024-05-01T12:00:0" + std::to_string(second) + "+00:00"));
    }
    return records;
}

TEST(EventsTest, WritingLeavesWhatOneAppendPerRecordWouldLeave) {
    const struct {
        const char* name;
        // nullopt means the file is not created at all, which is a different start from a file
        // holding an empty array.
        std::optional<std::string> initial;
        bool set_aside = false;  // kept as events.json.corrupt-<time>, not written over
    } cases[] = {
        {"absent", std::nullopt},
        {"empty array", "[]"},
        {"an object", R"({"a": 1})", true},
        {"not JSON", "[1, 2", true},
        {"one below the cap", array_of_numbers(EVENTS_MAX_ITEMS - 1)},
        {"at the cap", array_of_numbers(EVENTS_MAX_ITEMS)},
        {"above the cap", array_of_numbers(EVENTS_MAX_ITEMS + 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ondrel::testing::TempDir expected_home, home;
        const auto expected_paths = DataPaths::for_home(expected_home.path());
        const auto paths = DataPaths::for_home(home.path());
        // The starting file must be in place before the store is built, because the constructor is
        // what moves an unusable file aside.
        if (c.initial) {
            ondrel::testing::write_file(expected_paths.events_path, *c.initial);
            ondrel::testing::write_file(paths.events_path, *c.initial);
        }
        for (const auto& record : three_records()) {
            ondrel::testing::append_json_array(expected_paths.events_path, to_json(record));
        }

        JSONStore store(paths);
        // ASSERT guards the index 0 used just below.
        ASSERT_EQ(store.set_aside_files().size(), c.set_aside ? 1u : 0u);
        if (c.set_aside) {
            EXPECT_EQ(store.set_aside_files()[0].original, paths.events_path);
            // The moved file must keep its old content byte for byte.
            EXPECT_EQ(ondrel::testing::read_file(store.set_aside_files()[0].moved_to), *c.initial);
        }
        for (const auto& record : three_records()) {
            store.log_event(record);
        }
        // Logging must leave the file as it was. When it was set aside or never existed, there is
        // nothing at this path and the read is expected to give an empty string.
        EXPECT_EQ(ondrel::testing::read_file(paths.events_path),
                  c.set_aside ? "" : c.initial.value_or(""))
            << "log_event wrote events.json";
        store.persist_all();
        // Compared without printing: the files run to megabytes.
        const std::string written = ondrel::testing::read_file(paths.events_path);
        const std::string expected = ondrel::testing::read_file(expected_paths.events_path);
        // A separate size check shows two readable numbers when the files differ.
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected) << "events.json differs from one append per record";
    }
}

TEST(EventsTest, LoggingCountsInMemoryAndLeavesTheStateFileToPersistAll) {
    ondrel::testing::TempDir home;
    const auto paths = DataPaths::for_home(home.path());
    JSONStore store(paths);
    // Taken before the first record is logged, so it is a lower bound for last_scan. The two are
    // compared as text, which follows time order because ISO times in one format sort that way.
    const std::string before = utc_now_iso();
    for (const auto& record : three_records()) {
        store.log_event(record);
    }
    EXPECT_FALSE(fs::exists(paths.events_path));
    EXPECT_EQ(store.state.at("scan_count"), 3);
    const std::string last_scan(store.state.at("last_scan").as_string());
    EXPECT_GE(last_scan, before);  // the time of logging, not the records' observed_at
    EXPECT_FALSE(fs::exists(paths.state_path));
    store.persist_all();
    EXPECT_EQ(boost::json::parse(ondrel::testing::read_file(paths.state_path)).at("scan_count"), 3);
}

TEST(EventsTest, FailedWriteKeepsTheEventsForTheNextTry) {
    ondrel::testing::TempDir home;
    const auto paths = DataPaths::for_home(home.path());
    // += appends to the name itself and gives events.json.tmp, where /= would give a path below
    // events.json.
    const fs::path blocker = fs::path(paths.events_path) += ".tmp";
    JSONStore store(paths);
    for (const auto& record : three_records()) {
        store.log_event(record);
    }
    // A directory with something in it now sits at the temporary name, so no file can be opened or
    // moved there. The test relies on the store writing through that name.
    fs::create_directories(blocker / "occupied");
    EXPECT_THROW(store.persist_all(), std::system_error);
    // The failed try must not leave a partial events.json behind.
    EXPECT_FALSE(fs::exists(paths.events_path));
    fs::remove_all(blocker);
    // Nothing is logged again before this second try, so the three records can only come from what
    // the store kept.
    store.persist_all();
    const auto events = boost::json::parse(ondrel::testing::read_file(paths.events_path));
    ASSERT_EQ(events.as_array().size(), 3u);
    // Index 2 holds the third record, so the order of logging survived the failure.
    EXPECT_EQ(events.as_array()[2].at("observed_at"), "2024-05-01T12:00:03+00:00");
}

TEST(EventsTest, MoreQueuedRecordsThanTheCapKeepTheNewest) {
    ondrel::testing::TempDir home;
    const auto paths = DataPaths::for_home(home.path());
    ondrel::testing::write_file(paths.events_path, "[\"old\", \"older\"]");
    JSONStore store(paths);
    auto record = make_record();
    // With the two strings already in the file this makes four items more than the cap. The two
    // strings and the records with ports 0 and 1 drop out, so the first one left has port 2.
    const std::int64_t queued = EVENTS_MAX_ITEMS + 2;
    for (std::int64_t i = 0; i < queued; ++i) {
        // One record object is reused, so the store must keep the values of each call for the
        // ports to differ in the file.
        record.local_port = i;
        store.log_event(record);
    }
    store.persist_all();
    const auto events =
        boost::json::parse(ondrel::testing::read_file(paths.events_path)).as_array();
    ASSERT_EQ(events.size(), EVENTS_MAX_ITEMS);
    EXPECT_EQ(events.front().at("local_port"), 2);
    EXPECT_EQ(events.back().at("local_port"), queued - 1);
    // The count covers every record logged, including those the cap dropped.
    EXPECT_EQ(store.state.at("scan_count"), queued);
}

}  // namespace
}  // namespace ondrel::store_test
