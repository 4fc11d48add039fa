/*
 * Keeps the last router search result as an immutable shared finding that is replaced whole, so a
 * reader's copy stays valid while a newer one is published.
 */
#include "scan/router_watch.hpp"

#include "os/processes.hpp"

namespace ondrel {

bool RouterWatch::_a_router_process_ended() const {
    const std::shared_ptr<const RouterFinding> finding = latest();
    if (!finding) {
        return false;
    }
    for (const FoundRouter& router : finding->routers) {
        for (pid_t pid : router.pids) {
            if (!read_process(system_.roots.proc, pid)) {
                return true;
            }
        }
    }
    return false;
}

RouterWatch::Reading RouterWatch::current() {
    std::lock_guard<std::mutex> searching(search_mutex_);
    // Taken once the lock is held, so time spent waiting for another caller's search counts
    // towards the finding's age.
    const Clock::time_point now = Clock::now();
    if (searched_at_ && now - *searched_at_ < SEARCH_INTERVAL && !_a_router_process_ended()) {
        return {latest(), false};
    }
    auto finding = std::make_shared<const RouterFinding>(find_router(system_, search_));
    // Counted from the search's start: one begun at 0 s that takes 5 s is due again at 60 s, not
    // 65.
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
