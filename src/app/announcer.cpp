/*
 * Turns the difference between two scan cycles, and the signals sent in the later one, into
 * notification texts. CycleSightings is filled record by record and then handed whole to
 * after_scan, which compares it with the stored previous cycle, drops peers announced too
 * recently, and words each event or folds them into one summary. The mutex covers the previous
 * cycle and both maps of announcement times, so concurrent calls run one after the other.
 */
#include "app/announcer.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace ondrel {

namespace {

// A summary names this many peers and counts the rest.
constexpr std::size_t NAMED_IN_SUMMARY = 5;

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) {
            text += ", ";
        }
        text += item;
    }
    return text;
}

// "a, b, c, d, e and 2 more"
std::string named_list(const std::vector<std::string>& ips) {
    const std::size_t named = std::min(ips.size(), NAMED_IN_SUMMARY);
    std::string text = joined(std::vector<std::string>(ips.begin(), ips.begin() + named));
    if (ips.size() > named) {
        text += " and " + std::to_string(ips.size() - named) + " more";
    }
    return text;
}

std::string counted(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

Notification return_notification(const CycleSightings::Blocked& peer) {
    std::string body = "Blocked peer " + peer.ip +
                       " is back: " + counted(peer.connections, "connection", "connections");
    if (!peer.processes.empty()) {
        body += " (" + joined(peer.processes) + ")";
    }
    return {"Blocked peer is back", body};
}

Notification signal_notification(const SignalSent& sent) {
    return {"Kill Blocked sent SIGTERM",
            "Sent SIGTERM to " + (sent.process.empty() ? "unknown" : sent.process) + " (pid " +
                std::to_string(sent.pid) + ") for " + sent.ip};
}

}  // namespace

void CycleSightings::add(const std::string& ip, bool blocked, std::string_view process) {
    peers_.insert(ip);
    if (!blocked) {
        return;
    }
    // The map holds a position, not a pointer, because push_back may move the elements. A new
    // peer's position is the size before the push, which is where it lands.
    auto [at, added] = blocked_at_.try_emplace(ip, blocked_.size());
    if (added) {
        blocked_.push_back({ip, 0, {}});
    }
    Blocked& peer = blocked_[at->second];
    ++peer.connections;
    if (!process.empty() &&
        std::find(peer.processes.begin(), peer.processes.end(), process) == peer.processes.end()) {
        peer.processes.emplace_back(process);
    }
}

// A refusal leaves the stored time alone, so asking again does not prolong the quiet: a peer
// announced at minute 0 and refused at 6 may be announced at 10. A yes stores `now`, so a second
// call for the same event would be refused.
bool Announcer::_may_announce(boost::unordered_flat_map<std::string, TimePoint>& last,
                              const std::string& ip, TimePoint now) {
    auto [at, first] = last.try_emplace(ip, now);
    if (first) {
        return true;
    }
    if (now - at->second < QUIET_TIME) {
        return false;
    }
    at->second = now;
    return true;
}

void Announcer::_forget_before(boost::unordered_flat_map<std::string, TimePoint>& last,
                               TimePoint now) {
    // Only the peers announced in the last QUIET_TIME are kept, so the map
    // stays as small as what was said lately.
    boost::unordered_flat_map<std::string, TimePoint> kept;
    // The same test as in _may_announce: a dropped entry would have been allowed anyway, so
    // forgetting it changes no answer.
    for (auto& [ip, when] : last) {
        if (now - when < QUIET_TIME) {
            kept.emplace(ip, when);
        }
    }
    last = std::move(kept);
}

std::vector<Notification> Announcer::after_scan(CycleSightings sightings,
                                                const std::vector<SignalSent>& sent_signals,
                                                TimePoint now, bool announce) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<const CycleSightings::Blocked*> returned;
    if (has_previous_) {
        for (const CycleSightings::Blocked& peer : sightings.blocked()) {
            // Compared with all peers of the cycle before, blocked or not: one that was already
            // connected and has only now been blocked is not back.
            if (!previous_.lists(peer.ip)) {
                returned.push_back(&peer);
            }
        }
    }

    std::vector<Notification> notifications;
    if (announce) {
        _forget_before(last_return_, now);
        _forget_before(last_signal_, now);
        // The predicate stores times as it goes, which works because a blocked peer is in the list
        // once. Peers that a summary only counts as "more" are marked as announced too.
        std::erase_if(returned, [&](const CycleSightings::Blocked* peer) {
            return !_may_announce(last_return_, peer->ip, now);
        });
        if (returned.size() > BURST) {
            std::vector<std::string> ips;
            for (const CycleSightings::Blocked* peer : returned) {
                ips.push_back(peer->ip);
            }
            notifications.push_back(
                {"Blocked peers are back",
                 std::to_string(ips.size()) + " blocked peers are back: " + named_list(ips)});
        } else {
            for (const CycleSightings::Blocked* peer : returned) {
                notifications.push_back(return_notification(*peer));
            }
        }

        // Every SIGTERM of a peer in this cycle is told, or none of them.
        std::vector<const SignalSent*> told;
        boost::unordered_flat_map<std::string, bool> peer_told;
        for (const SignalSent& sent : sent_signals) {
            // The answer is kept for the whole cycle, since the first call stores `now` and a
            // second for the same peer would be refused: two signals for one peer are both told.
            auto [at, first] = peer_told.try_emplace(sent.ip, false);
            if (first) {
                at->second = _may_announce(last_signal_, sent.ip, now);
            }
            if (at->second) {
                told.push_back(&sent);
            }
        }
        // Signals are counted here, not peers: four processes of one peer make one summary that
        // names the peer once.
        if (told.size() > BURST) {
            std::vector<std::string> ips;
            for (const SignalSent* sent : told) {
                if (std::find(ips.begin(), ips.end(), sent->ip) == ips.end()) {
                    ips.push_back(sent->ip);
                }
            }
            notifications.push_back(
                {"Kill Blocked sent SIGTERM", "Sent SIGTERM to " + std::to_string(told.size()) +
                                                  " processes for " + named_list(ips)});
        } else {
            for (const SignalSent* sent : told) {
                notifications.push_back(signal_notification(*sent));
            }
        }
    }

    // This comes after the texts are built, because `returned` points into `sightings`. It happens
    // with `announce` false too, so switching notifications on later does not report peers that
    // were there all along.
    previous_ = std::move(sightings);
    has_previous_ = true;
    return notifications;
}

Notification scan_failed_notification(const std::string& reason) {
    return {"Scanning failed", "Scan failed: " + reason};
}

Notification scan_recovered_notification() {
    return {"Scanning works again", "The socket table could be read again."};
}

}  // namespace ondrel
