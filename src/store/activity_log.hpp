#pragma once
// The points of data/activity.json in memory: one per minute, oldest first,
// none older than a week before the newest.

#include <boost/json/array.hpp>

#include <cstdint>
#include <vector>

#include "core/activity.hpp"

namespace ondrel {

class ActivityLog {
  public:
    // Replaces the points with those of a stored array, read leniently:
    // elements that are no point are left out, points of one minute merged.
    void load(const boost::json::array& stored);

    // Adds one cycle's figures to the point of its minute, made when missing.
    void add_cycle(const ActivityPoint& cycle);
    // Puts a whole point in place of the one of its minute, as a journal
    // line brings it.
    void put(const ActivityPoint& point);

    // The point of that minute, or nullptr.
    const ActivityPoint* find(std::int64_t minute) const;
    // Copies of the points from `minute` on, oldest first.
    std::vector<ActivityPoint> since(std::int64_t minute) const;
    const std::vector<ActivityPoint>& points() const { return points_; }

  private:
    // The point of that minute, made in its place when missing.
    ActivityPoint& _point(std::int64_t minute);
    // Drops the points a week or more older than the newest.
    void _trim();

    std::vector<ActivityPoint> points_;
};

}  // namespace ondrel
