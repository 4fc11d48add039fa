// data/activity.json: cycles folded into the point of their minute, the week
// kept, the file's failure cases, and the journal's replay of the points; and
// the index from peer to history entries behind the presence strip.

#include <sys/stat.h>

#include "core/activity.hpp"
#include "store/store_fixture.hpp"

namespace ondrel::store_test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// 2024-05-01T12:00:00+00:00
const std::int64_t NOON = *minute_of("2024-05-01T12:00:00+00:00");

ActivityPoint cycle(std::int64_t minute, std::int64_t connections, std::int64_t new_peers) {
    ActivityPoint point;
    point.minute = minute;
    point.scans = 1;
    point.connections = connections;
    point.established = connections - 1;
    point.unique_peers = connections / 2;
    point.listeners = 1;
    point.new_peers = new_peers;
    point.reconnects = 1;
    point.blocked_hits = 2;
    return point;
}

using ActivityTest = StoreTest;

TEST_F(ActivityTest, CyclesFoldIntoTheirMinuteAndSurviveTheJournal) {
    {
        auto store = open_store();
        store->record_activity(cycle(NOON, 10, 3));
        store->record_activity(cycle(NOON, 7, 1));  // the same minute: levels at their highest
        store->record_activity(cycle(NOON + 1, 4, 0));
        // A clock set back lands in its own minute, in time order.
        store->record_activity(cycle(NOON - 1, 5, 2));
        commit(*store);
    }
    auto store = open_store();  // from the journal alone
    const std::vector<ActivityPoint>& points = store->activity().points();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0], cycle(NOON - 1, 5, 2));
    EXPECT_EQ(points[1], (ActivityPoint{NOON, 2, 10, 9, 5, 1, 4, 2, 4}));
    EXPECT_EQ(points[2], cycle(NOON + 1, 4, 0));

    store->persist_all();
    const std::string text = read(paths.activity_path);
    EXPECT_EQ(compact(json::parse(text).at(1)),
              compact(R"({"minute": "2024-05-01T12:00:00+00:00", "scans": 2, "connections": 10,
                          "established": 9, "unique_peers": 5, "listeners": 1, "new_peers": 4,
                          "reconnects": 2, "blocked_hits": 4})"));
    struct stat info {};
    ASSERT_EQ(::stat(paths.activity_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(open_store()->activity().points(), points);
}

TEST_F(ActivityTest, KeepsOneWeekOfMinutesDroppingTheOldest) {
    // A full week ending at noon, and one point older than that week.
    json::array week;
    week.push_back(to_json(cycle(NOON - ACTIVITY_KEPT_MINUTES - 30, 1, 0)));
    for (std::int64_t minute = NOON - ACTIVITY_KEPT_MINUTES + 1; minute <= NOON; ++minute) {
        week.push_back(to_json(cycle(minute, 2, 0)));
    }
    fs::create_directories(paths.data_dir);
    save_json(paths.activity_path, week);

    auto store = open_store();
    ASSERT_EQ(store->activity().points().size(), 10080u);
    EXPECT_EQ(store->activity().points().front().minute, NOON - 10079);

    store->record_activity(cycle(NOON + 1, 3, 0));
    const std::vector<ActivityPoint>& points = store->activity().points();
    ASSERT_EQ(points.size(), 10080u);
    EXPECT_EQ(points.front().minute, NOON - 10078);
    EXPECT_EQ(points.back().minute, NOON + 1);
    // A gap of more than a week leaves only the new point.
    store->record_activity(cycle(NOON + 2 * ACTIVITY_KEPT_MINUTES, 3, 0));
    EXPECT_EQ(store->activity().points().size(), 1u);
}

TEST_F(ActivityTest, AnUnusableFileIsSetAsideAndStartedAfresh) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no file
        bool set_aside;
        std::size_t points;
    };
    const Case cases[] = {
        {"absent", std::nullopt, false, 0},
        {"not JSON", "[{\"minute\": ", true, 0},
        {"an object, not an array", R"({"minute": "2024-05-01T12:00:00+00:00"})", true, 0},
        {"elements that are no point are left out",
         R"([5, {"minute": "noon"}, {"scans": 1},
             {"minute": "2024-05-01T12:00:42+00:00", "scans": "3", "extra": true}])",
         false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(paths.base_dir);
        fs::create_directories(paths.data_dir);
        if (c.content) {
            write(paths.activity_path, *c.content);
        }
        auto store = open_store();
        EXPECT_EQ(store->set_aside_files().size(), c.set_aside ? 1u : 0u);
        EXPECT_EQ(store->activity().points().size(), c.points);
        if (c.points == 1) {
            EXPECT_EQ(store->activity().points()[0].minute, NOON);
            EXPECT_EQ(store->activity().points()[0].scans, 3);
        }
        // Nothing new: the file is left as it was found.
        store->persist_all();
        EXPECT_EQ(fs::exists(paths.activity_path), c.content && !c.set_aside);
        store->record_activity(cycle(NOON + 5, 1, 0));
        store->persist_all();
        EXPECT_EQ(json::parse(read(paths.activity_path)).as_array().size(), c.points + 1);
    }
}

TEST_F(ActivityTest, PresenceComesFromThePeersHistoryEntries) {
    const KeySet none;
    {
        auto store = open_store();
        ConnectionRecord first = make_record("198.51.100.7", "ESTAB", "2024-05-01T12:00:00+00:00");
        store->update_connection_history(record_key(first), first, none);
        ConnectionRecord later = make_record("198.51.100.7", "ESTAB", "2024-05-01T12:30:00+00:00");
        later.local_port = 51235;
        store->update_connection_history(record_key(later), later, none);
        // The same key again an hour later: its entry's span grows.
        first.observed_at = "2024-05-01T13:00:00+00:00";
        store->update_connection_history(record_key(first), first, none);
        // A listener's peer is its local address.
        ConnectionRecord listener = make_record("0.0.0.0", "LISTEN", "2024-05-01T14:00:00+00:00");
        listener.local_ip = "198.51.100.7";
        store->update_connection_history(record_key(listener), listener, none);
        ConnectionRecord other = make_record("203.0.113.9", "ESTAB", "2024-05-01T12:10:00+00:00");
        store->update_connection_history(record_key(other), other, none);
        commit(*store);
    }
    const std::int64_t noon = NOON * 60;
    const std::vector<PresenceSpan> expected = {
        {noon, noon + 3600}, {noon + 1800, noon + 1800}, {noon + 7200, noon + 7200}};
    auto store = open_store();  // the index rebuilt from the stored keys
    EXPECT_EQ(store->peer_presence("198.51.100.7"), expected);
    EXPECT_EQ(store->peer_presence("203.0.113.9").size(), 1u);
    EXPECT_TRUE(store->peer_presence("192.0.2.1").empty());
    EXPECT_EQ(spans_within(expected, noon + 600, noon + 7200),
              (std::vector<PresenceSpan>{{noon + 600, noon + 3600}, {noon + 7200, noon + 7200}}));
}

}  // namespace
}  // namespace ondrel::store_test
