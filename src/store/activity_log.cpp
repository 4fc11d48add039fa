/*
 * Keeps per-minute points in one vector sorted by minute, each minute at most once, which every
 * binary search here relies on. Changes go through _point, which finds or inserts the slot, and
 * then _trim, which cuts the old end relative to the newest point, not the clock.
 */
#include "store/activity_log.hpp"

#include <algorithm>

namespace ondrel {

namespace {

bool before_minute(const ActivityPoint& point, std::int64_t minute) {
    return point.minute < minute;
}

}  // namespace

void ActivityLog::load(const boost::json::array& stored) {
    points_.clear();
    for (const boost::json::value& element : stored) {
        if (std::optional<ActivityPoint> point = read_activity_point(element)) {
            // Stored order does not matter, since _point sorts each element into place.
            fold_cycle(_point(point->minute), *point);
        }
    }
    _trim();
}

// The reference lasts only until the next insertion or trim, so callers use it at once.
ActivityPoint& ActivityLog::_point(std::int64_t minute) {
    // Nearly always the newest point, or a new one after it; a clock set back
    // lands in the middle.
    if (points_.empty() || points_.back().minute < minute) {
        points_.push_back(ActivityPoint{.minute = minute});
        return points_.back();
    }
    auto place = std::lower_bound(points_.begin(), points_.end(), minute, before_minute);
    if (place == points_.end() || place->minute != minute) {
        place = points_.insert(place, ActivityPoint{.minute = minute});
    }
    return *place;
}

void ActivityLog::_trim() {
    if (points_.empty()) {
        return;
    }
    // With 10 minutes kept and a newest minute of 100, this gives 91, so 91 to 100 stay.
    const std::int64_t oldest_kept = points_.back().minute - ACTIVITY_KEPT_MINUTES + 1;
    const auto first_kept =
        std::lower_bound(points_.begin(), points_.end(), oldest_kept, before_minute);
    points_.erase(points_.begin(), first_kept);
}

void ActivityLog::add_cycle(const ActivityPoint& cycle) {
    fold_cycle(_point(cycle.minute), cycle);
    // A cycle older than the kept span is inserted and dropped again here.
    _trim();
}

void ActivityLog::put(const ActivityPoint& point) {
    _point(point.minute) = point;
    _trim();
}

// The pointer goes stale with the next change to the log.
const ActivityPoint* ActivityLog::find(std::int64_t minute) const {
    const auto found = std::lower_bound(points_.begin(), points_.end(), minute, before_minute);
    return found != points_.end() && found->minute == minute ? &*found : nullptr;
}

std::vector<ActivityPoint> ActivityLog::since(std::int64_t minute) const {
    const auto first = std::lower_bound(points_.begin(), points_.end(), minute, before_minute);
    return std::vector<ActivityPoint>(first, points_.end());
}

}  // namespace ondrel
