#pragma once
// The router finding a running program works with: searched at start-up and
// then once a minute, not every cycle, since a router is installed, started
// and stopped far more rarely than sockets come and go; and at once when a
// process of the router found has ended.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "os/system.hpp"
#include "scan/router_finder.hpp"

namespace ondrel {

class RouterWatch {
  public:
    static constexpr std::chrono::seconds SEARCH_INTERVAL{60};

    explicit RouterWatch(System system, RouterSearch search = {})
        : system_(std::move(system)), search_(std::move(search)) {}

    struct Reading {
        std::shared_ptr<const RouterFinding> finding;
        // True when this call searched: the finding may have changed.
        bool searched = false;
    };
    // The finding, after a search when none has been made yet, the last one
    // is SEARCH_INTERVAL old or one of its router processes has gone. Any thread; one search runs
    // at a time, and a caller that finds one running waits for it.
    Reading current();

    // The latest finding without a search; nullptr before the first.
    std::shared_ptr<const RouterFinding> latest() const;

  private:
    using Clock = std::chrono::steady_clock;

    bool _a_router_process_ended() const;

    const System system_;
    const RouterSearch search_;
    // Held through a search.
    std::mutex search_mutex_;
    std::optional<Clock::time_point> searched_at_;
    // Guards latest_ alone, so that reading it never waits for a search.
    mutable std::mutex latest_mutex_;
    std::shared_ptr<const RouterFinding> latest_;
};

}  // namespace ondrel
