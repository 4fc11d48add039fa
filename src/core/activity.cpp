/*
 * Builds, stores and analyses the per-minute activity points. Cycles are folded into the point of
 * their minute, and points go to JSON and back through shared tables of member names and fields.
 * Two further functions prepare time lines: one cuts points into runs at gaps, the other clips and
 * joins presence spans.
 */
#include "core/activity.hpp"

#include <algorithm>
#include <chrono>

#include "core/lenient_json.hpp"
#include "core/records.hpp"
#include "core/traffic.hpp"

namespace ondrel {

namespace {

using Minutes = std::chrono::sys_time<std::chrono::minutes>;

// The counts of a point with their member names, in field order.
struct Count {
    const char* name;
    std::int64_t ActivityPoint::*field;
};
// Both to_json and read_activity_point walk this table, so a name changed here no longer matches
// points already stored. fold_cycle does not use it: a new count needs its own line there.
constexpr Count COUNTS[] = {
    {"scans", &ActivityPoint::scans},
    {"connections", &ActivityPoint::connections},
    {"established", &ActivityPoint::established},
    {"unique_peers", &ActivityPoint::unique_peers},
    {"listeners", &ActivityPoint::listeners},
    {"new_peers", &ActivityPoint::new_peers},
    {"reconnects", &ActivityPoint::reconnects},
    {"blocked_hits", &ActivityPoint::blocked_hits},
};
// Written after the counts, and only for a minute that moved bytes, so that
// the points of a source that counts none stay as they were.
constexpr Count BYTE_COUNTS[] = {
    {"bytes_in", &ActivityPoint::bytes_in},
    {"bytes_out", &ActivityPoint::bytes_out},
};

}  // namespace

// Leaves `minute` alone; the caller picks the matching point. Cycles with 5 and then 3 connections
// and 1 new peer each give 5 connections and 2 new peers.
void fold_cycle(ActivityPoint& point, const ActivityPoint& cycle) {
    point.scans += cycle.scans;
    point.connections = std::max(point.connections, cycle.connections);
    point.established = std::max(point.established, cycle.established);
    point.unique_peers = std::max(point.unique_peers, cycle.unique_peers);
    point.listeners = std::max(point.listeners, cycle.listeners);
    point.new_peers += cycle.new_peers;
    point.reconnects += cycle.reconnects;
    point.blocked_hits += cycle.blocked_hits;
    const ByteCounts bytes =
        added({point.bytes_in, point.bytes_out}, {cycle.bytes_in, cycle.bytes_out});
    point.bytes_in = bytes.bytes_in;
    point.bytes_out = bytes.bytes_out;
}

std::optional<std::int64_t> minute_of(std::string_view utc_iso) {
    const std::optional<ParsedTime> parsed = parse_iso(utc_iso);
    if (!parsed) {
        return std::nullopt;
    }
    // floor rounds towards the past even before the epoch, where a plain cast would round towards
    // zero: one second before it belongs to minute -1, not 0.
    return std::chrono::floor<std::chrono::minutes>(parsed->instant).time_since_epoch().count();
}

std::string minute_text(std::int64_t minute) {
    return format_utc_iso(Minutes(std::chrono::minutes(minute)));
}

boost::json::object to_json(const ActivityPoint& point) {
    boost::json::object object;
    object.reserve(std::size(COUNTS) + std::size(BYTE_COUNTS) + 1);
    object.emplace("minute", minute_text(point.minute));
    for (const Count& count : COUNTS) {
        object.emplace(count.name, point.*count.field);
    }
    // One direction that moved bytes is enough for both members to be written, the other then as
    // 0.
    if (point.bytes_in != 0 || point.bytes_out != 0) {
        for (const Count& count : BYTE_COUNTS) {
            object.emplace(count.name, point.*count.field);
        }
    }
    return object;
}

boost::json::array to_json(const std::vector<ActivityPoint>& points) {
    boost::json::array stored;
    stored.reserve(points.size());
    for (const ActivityPoint& point : points) {
        stored.emplace_back(to_json(point));
    }
    return stored;
}

std::optional<ActivityPoint> read_activity_point(const boost::json::value& stored) {
    const boost::json::object* object = stored.if_object();
    if (object == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> minute = minute_of(read_text(object->if_contains("minute")));
    if (!minute) {
        return std::nullopt;
    }
    ActivityPoint point;
    point.minute = *minute;
    for (const Count& count : COUNTS) {
        point.*count.field = read_count(object->if_contains(count.name));
    }
    for (const Count& count : BYTE_COUNTS) {
        // Negative byte counts are raised to 0, unlike the counts above, which are taken as
        // read_count gives them.
        point.*count.field = std::max<std::int64_t>(read_count(object->if_contains(count.name)), 0);
    }
    return point;
}

std::vector<PointRun> recorded_runs(const std::vector<ActivityPoint>& points) {
    // spacing(i): the minutes between point i - 1 and point i, 0 where there
    // is no such pair.
    auto spacing = [&points](std::size_t i) -> std::int64_t {
        return i == 0 || i >= points.size() ? 0 : points[i].minute - points[i - 1].minute;
    };
    std::vector<PointRun> runs;
    if (points.empty()) {
        return runs;
    }
    runs.push_back(PointRun{0, 1});
    for (std::size_t i = 1; i < points.size(); ++i) {
        const std::int64_t before = spacing(i - 1);
        const std::int64_t after = spacing(i + 1);
        // A spacing of 0 means there is no neighbour on that side, so the other side decides;
        // taking the minimum then would always give 0. For minutes 0, 1, 2, 10, 11 the step to 10
        // is 8 with 1 on both sides, and 8 > 2 cuts there: runs {0, 3} and {3, 5}. For 0, 5, 10
        // the usual spacing is 5, so nothing is cut.
        std::int64_t usual =
            before > 0 && after > 0 ? std::min(before, after) : std::max(before, after);
        usual = std::max<std::int64_t>(usual, 1);
        if (spacing(i) > 2 * usual) {
            // Starts empty; the line below extends it to take in point i, as it does for a run
            // that goes on.
            runs.push_back(PointRun{i, i});
        }
        runs.back().end = i + 1;
    }
    return runs;
}

std::vector<PresenceSpan> spans_within(std::vector<PresenceSpan> spans, std::int64_t from,
                                       std::int64_t to) {
    // With the spans ordered by start, and clipping keeping that order, a span can only meet the
    // last one joined.
    std::sort(spans.begin(), spans.end(),
              [](const PresenceSpan& a, const PresenceSpan& b) { return a.first < b.first; });
    std::vector<PresenceSpan> joined;
    for (const PresenceSpan& span : spans) {
        const PresenceSpan cut{std::max(span.first, from), std::min(span.last, to)};
        // A span wholly outside the window comes out reversed: 50 to 80 cut to 100 to 200 gives
        // 100 to 80. A single instant, with both ends equal, is kept.
        if (cut.first > cut.last) {
            continue;
        }
        if (!joined.empty() && cut.first <= joined.back().last) {
            // The maximum matters when a span lies inside the one before: 10 to 50 followed by 20
            // to 30 must still end at 50. Ends are inclusive, so 10 to 20 joins 20 to 30 but not
            // 21 to 30.
            joined.back().last = std::max(joined.back().last, cut.last);
        } else {
            joined.push_back(cut);
        }
    }
    return joined;
}

}  // namespace ondrel
