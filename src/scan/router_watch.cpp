/*
 * Caches the router finding between searches, with one lock held through a search and another just
 * for swapping the pointer.
 */
#include "scan/router_watch.hpp"

namespace ondrel {

RouterWatch::Reading RouterWatch::current() {
    std::lock_guard<std::mutex> searching(search_mutex_);
    // Read after the lock is taken, so a caller that waited for another's search can reuse its
    // result.
    const Clock::time_point now = Clock::now();
    if (searched_at_ && now - *searched_at_ < SEARCH_INTERVAL) {
        return {latest(), false};
    }
    auto finding = std::make_shared<const RouterFinding>(find_router(system_, search_));
    searched_at_ = now;
    {
        std::lock_guard<std::mutex> hold(latest_mutex_);
        latest_ = finding;
    }
    return {std::move(finding), true};
}

std::shared_ptr<const RouterFinding> RouterWatch::latest() const {
    std::lock_guard<std::mutex> hold(latest_mutex_);
    return latest_;
}

}  // namespace ondrel
