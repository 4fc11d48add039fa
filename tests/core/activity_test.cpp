// Where the activity charts break their lines: the runs of recorded points,
// cut where none was recorded for longer than the usual spacing allows.

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <string>
#include <vector>

#include "core/activity.hpp"

namespace ondrel {
namespace {

std::vector<ActivityPoint> points_at(const std::vector<std::int64_t>& minutes) {
    std::vector<ActivityPoint> points;
    for (const std::int64_t minute : minutes) {
        points.push_back(ActivityPoint{.minute = minute, .scans = 1});
    }
    return points;
}

TEST(RecordedRuns, BreakOnlyWhereNoPointWasRecorded) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> minutes;
        std::vector<PointRun> runs;
    };
    const Case cases[] = {
        {"no point", {}, {}},
        {"one point", {100}, {{0, 1}}},
        {"every minute", {100, 101, 102, 103}, {{0, 4}}},
        // An interval of a minute or a little more skips a minute now and then.
        {"a minute skipped", {100, 101, 103, 104, 105, 107}, {{0, 6}}},
        {"a gap in the middle", {100, 101, 102, 140, 141, 142}, {{0, 3}, {3, 6}}},
        {"three minutes missing", {100, 101, 102, 106, 107}, {{0, 3}, {3, 5}}},
        {"a gap after the first point", {40, 100, 101, 102}, {{0, 1}, {1, 4}}},
        {"a gap before the last point", {100, 101, 102, 160}, {{0, 3}, {3, 4}}},
        {"a point alone between gaps", {100, 101, 130, 160, 161}, {{0, 2}, {2, 3}, {3, 5}}},
        {"two points alone", {100, 160}, {{0, 1}, {1, 2}}},
        // A ten-minute interval is its own usual spacing; a stop still breaks it.
        {"a long interval", {100, 110, 120, 130, 140}, {{0, 5}}},
        {"a long interval stopped", {100, 110, 120, 200, 210, 220}, {{0, 3}, {3, 6}}},
        // The interval raised while monitoring: the change itself reads as a gap,
        // then the new spacing is the usual one.
        {"the interval raised", {100, 101, 102, 110, 120, 130}, {{0, 3}, {3, 6}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recorded_runs(points_at(c.minutes)), c.runs) << c.name;
    }
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

TEST(ActivityPoints, ByteCountsAreWrittenOnlyForAMinuteThatMovedBytes) {
    const ActivityPoint quiet{.minute = 28'584'000, .scans = 2, .connections = 5};
    ActivityPoint busy = quiet;
    busy.bytes_out = 4096;
    EXPECT_EQ(boost::json::serialize(to_json(quiet)),
              R"({"minute":"2024-05-07T00:00:00+00:00","scans":2,"connections":5,"established":0,)"
              R"("unique_peers":0,"listeners":0,"new_peers":0,"reconnects":0,"blocked_hits":0})");
    const boost::json::object written = to_json(busy);
    EXPECT_EQ(written.at("bytes_in"), 0);
    EXPECT_EQ(written.at("bytes_out"), 4096);
    for (const ActivityPoint& point : {quiet, busy}) {
        EXPECT_EQ(read_activity_point(to_json(point)), point);
    }

    // A minute adds up the bytes of its cycles.
    ActivityPoint minute{.minute = busy.minute};
    fold_cycle(minute, busy);
    fold_cycle(minute, busy);
    EXPECT_EQ(minute.bytes_out, 8192);
}

}  // namespace
}  // namespace ondrel
