#pragma once
// Activity over time: what the scan cycles saw, one point per minute, and the
// spans in which a peer was connected.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// A week of minutes: the most points the activity file keeps.
inline constexpr std::int64_t ACTIVITY_KEPT_MINUTES = 7 * 24 * 60;

// The figures of one minute. A cycle's connection counts are levels, so a
// minute keeps the highest any of its cycles saw; the other counts are events,
// so a minute adds up those of its cycles.
struct ActivityPoint {
    std::int64_t minute = 0;        // minutes since the Unix epoch, UTC
    std::int64_t scans = 0;         // cycles that ran in this minute
    std::int64_t connections = 0;   // listed connections
    std::int64_t established = 0;   // of them established
    std::int64_t unique_peers = 0;  // distinct peer addresses
    std::int64_t listeners = 0;     // listening sockets
    std::int64_t new_peers = 0;     // peers first seen in this minute
    std::int64_t reconnects = 0;    // reconnects counted in this minute
    std::int64_t blocked_hits = 0;  // records of blocked peers
    // Bytes the listed sockets moved in this minute, where their source
    // counts traffic; written only when either is not 0.
    std::int64_t bytes_in = 0;
    std::int64_t bytes_out = 0;

    bool operator==(const ActivityPoint&) const = default;
};

// Adds one cycle's figures (a point with scans 1) to the point of its minute.
void fold_cycle(ActivityPoint& point, const ActivityPoint& cycle);

// The minute that holds a UTC timestamp text; nothing when it is no timestamp.
std::optional<std::int64_t> minute_of(std::string_view utc_iso);
// The minute as a UTC timestamp text: "2024-05-01T12:07:00+00:00".
std::string minute_text(std::int64_t minute);

// The point's object form: "minute" as its timestamp text, then the counts in
// field order (the byte counts only when either is not 0).
boost::json::object to_json(const ActivityPoint& point);
// The points in their object forms: the content of data/activity.json.
boost::json::array to_json(const std::vector<ActivityPoint>& points);
// A stored point read back leniently: counts as read_count reads them, a
// "minute" that is any timestamp inside the minute. Nothing when the value is
// no object or its minute is no timestamp.
std::optional<ActivityPoint> read_activity_point(const boost::json::value& stored);

// A run of points that a chart joins with one line: the points from index
// `begin` up to, not including, `end`.
struct PointRun {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const PointRun&) const = default;
};

// The points, oldest first, cut into runs where none was recorded for a while:
// Ondrel was closed, or monitoring stopped. Points come once a minute, or once
// a cycle when the interval is longer, and that spacing may change as the
// interval does; so a spacing counts as a gap when it is more than twice the
// usual spacing around it, the smaller of the spacings just before and just
// after (a minute when there is neither, and never less than a minute). A
// point alone between two gaps is a run of its own.
std::vector<PointRun> recorded_runs(const std::vector<ActivityPoint>& points);

// When a peer was connected: the first and last sighting of one of its
// connections, in seconds since the Unix epoch, UTC.
struct PresenceSpan {
    std::int64_t first = 0;
    std::int64_t last = 0;

    bool operator==(const PresenceSpan&) const = default;
};

// The spans cut to the time from `from` to `to` and joined where they touch
// or overlap, in time order.
std::vector<PresenceSpan> spans_within(std::vector<PresenceSpan> spans, std::int64_t from,
                                       std::int64_t to);

}  // namespace ondrel
