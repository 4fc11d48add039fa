#pragma once
// What Ondrel tells the desktop without being watched: a blocked peer that
// comes back, Kill Blocked's SIGTERMs, and scanning that fails or works again.
// The Announcer decides which of a cycle's events become notifications; the
// window hands them to the desktop's notification service.
//
// A blocked peer is back when a cycle lists it after the cycle before did
// not: once per return, however many cycles it then stays. The first cycle
// after start-up has no cycle before it, so the peers it lists are where
// monitoring begins, not returns. A failed scan saw nothing and changes no
// peer's presence. No peer is announced more than once in QUIET_TIME, and a
// cycle with more than BURST events of one kind says so in one notification.

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui_queue.hpp"

namespace ondrel {

// What one scan cycle listed: every peer address, and for each blocked peer
// its connections and the processes that hold them.
class CycleSightings {
  public:
    struct Blocked {
        std::string ip;
        std::int64_t connections = 0;
        // The distinct process names, in the order the scan listed them.
        std::vector<std::string> processes;
    };

    // A record of the peer `ip`; `process` is its process name, "" when unknown.
    void add(const std::string& ip, bool blocked, std::string_view process);

    bool lists(const std::string& ip) const { return peers_.contains(ip); }
    // The blocked peers in the order the scan first listed them.
    const std::vector<Blocked>& blocked() const { return blocked_; }

  private:
    boost::unordered_flat_set<std::string> peers_;
    std::vector<Blocked> blocked_;
    boost::unordered_flat_map<std::string, std::size_t> blocked_at_;
};

// A SIGTERM that Kill Blocked sent.
struct SignalSent {
    std::string ip;
    std::int64_t pid = 0;
    std::string process;  // "" when the scan gave no name
};

class Announcer {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::minutes QUIET_TIME{10};
    static constexpr std::size_t BURST = 3;

    // The notifications for a cycle whose scan worked, returns first. With
    // `announce` false (the user switched notifications off) the cycle only
    // counts for the peers' presence. Cycles may come from two threads.
    std::vector<Notification> after_scan(CycleSightings sightings,
                                         const std::vector<SignalSent>& sent_signals, TimePoint now,
                                         bool announce);

  private:
    // Whether `ip` may be announced again, and if so notes that it is now.
    static bool _may_announce(boost::unordered_flat_map<std::string, TimePoint>& last,
                              const std::string& ip, TimePoint now);
    static void _forget_before(boost::unordered_flat_map<std::string, TimePoint>& last,
                               TimePoint now);

    std::mutex mutex_;
    bool has_previous_ = false;
    CycleSightings previous_;
    boost::unordered_flat_map<std::string, TimePoint> last_return_;
    boost::unordered_flat_map<std::string, TimePoint> last_signal_;
};

// The notifications of the scan's own state; the caller tells when it changed.
Notification scan_failed_notification(const std::string& reason);
Notification scan_recovered_notification();

}  // namespace ondrel
