// One scan cycle: the socket table read outside the store lock, then every
// record carried through history, policy, peers, events and enforcement under
// one hold of the lock, closed by one journal line of what the cycle changed.

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "app/application.hpp"
#include "core/activity.hpp"

namespace ondrel {

namespace {

using Clock = std::chrono::steady_clock;

// Beyond any useful interval, and small enough that a few times it cannot
// overflow a deadline.
constexpr std::int64_t LONGEST_INTERVAL_SECONDS = std::int64_t{10} * 365 * 24 * 3600;

// 1234567 as "1,234,567".
std::string grouped(std::size_t number) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, 1, ',');
    }
    return digits;
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The minute a cycle's activity belongs to: that of its first record's
// sighting, so that a peer first seen by the cycle counts in the minute of its
// first_seen; the current minute for a cycle without records.
std::int64_t cycle_minute(const std::vector<ConnectionRecord>& scanned) {
    if (!scanned.empty()) {
        if (std::optional<std::int64_t> minute = minute_of(scanned.front().observed_at.str())) {
            return *minute;
        }
    }
    return *minute_of(utc_now_iso());
}

ByteCounts bytes_of(const SocketTraffic& traffic) {
    return {stored_count(traffic.bytes_in), stored_count(traffic.bytes_out)};
}

// Bytes per second between the previous cycle's reading of a socket and this
// one, over the time between the two sightings.
std::optional<TrafficRate> rate_since(const ConnectionRecord& previous,
                                      const ConnectionRecord& now) {
    if (!previous.traffic || !now.traffic) {
        return std::nullopt;
    }
    const std::optional<TimeText::Instant> then = instant_of(previous.observed_at);
    const std::optional<TimeText::Instant> at = instant_of(now.observed_at);
    if (!then || !at) {
        return std::nullopt;
    }
    return rate_of(moved_since(bytes_of(*previous.traffic), bytes_of(*now.traffic)),
                   std::chrono::duration<double>(*at - *then).count());
}

}  // namespace

CycleReport OndrelApp::_scan_cycle(const WindowSettings* settings) {
    CycleReport report;
    // The first failure of the cycle; the cycle goes on, and memory stays the
    // master copy that the next successful write puts on disk.
    std::string failure;
    auto note_failure = [&failure](const std::exception& error) {
        if (failure.empty()) {
            failure = error.what();
        }
    };

    if (settings != nullptr) {
        IntervalReading reading = read_interval_text(settings->interval_text);
        report.settings = reading;
        try {
            JournalAppend append = _store_settings(*settings, reading.interval);
            _append(append);
        } catch (const std::exception& error) {
            note_failure(error);
        }
    }

    Clock::time_point scan_start = Clock::now();
    ScanResult scan;
    try {
        const std::shared_ptr<const RouterFinding> router = _router_finding();
        // A command that never ends (a hung file system under /proc, a broken
        // wrapper) is given up, and killed at once when the program closes.
        const std::int64_t interval =
            std::clamp<std::int64_t>(_settings().scan_interval_sec, 1, LONGEST_INTERVAL_SECONDS);
        const std::chrono::milliseconds limit =
            std::max(scan_time_limit_.least,
                     std::chrono::milliseconds(std::chrono::seconds(
                         std::clamp<std::int64_t>(scan_time_limit_.intervals, 0, 10) * interval)));
        scan = scanner_.scan(router.get(), CommandLimit{limit, closing_.get_token()});
        if (router && !scan.failed() && scanner_.router_aware()) {
            // Still outside the store lock: the console may take its time.
            for (std::string& line : router_console_.read(*router, scan.records)) {
                ui_queue_->post(LogMessage{std::move(line)});
            }
            for (std::string& line : router_control_.read(*router)) {
                ui_queue_->post(LogMessage{std::move(line)});
            }
        }
    } catch (const std::exception& error) {
        scan.failure = error.what();  // out of memory or threads, say
    }
    report.scan_ms = milliseconds_since(scan_start);
    if (scan.failed() && closing_.stop_requested()) {
        // Killed for closing: nothing is stored, nothing to tell.
        report.scan_failure = scan.failure;
    } else if (scan.failed()) {
        // Nothing was seen, so nothing is stored: an empty table here would
        // end every connection, and the next good scan would count each of
        // them as a reconnect.
        report.scan_failure = scan.failure;
        _report_scan_failure(scan.failure);
    } else {
        if (scan_failing_.exchange(false) && _settings().notifications) {
            ui_queue_->post(scan_recovered_notification());
        }
        // Said once, not every few seconds, until a scan lists fewer again.
        const bool capped = scan.left_out > 0;
        if (capped && !scan_capped_.exchange(true)) {
            const std::size_t kept = scan.records.size();
            ui_queue_->post(LogMessage{"Scan listed " + grouped(kept + scan.left_out) +
                                       " sockets; the first " + grouped(kept) + " are kept, " +
                                       grouped(scan.left_out) + " left out"});
        } else if (!capped) {
            scan_capped_ = false;
        }
        // Whatever goes wrong outside one record's steps (memory, say) is
        // reported like a failed write, and the worker lives on; what was
        // changed so far stays in memory for the next commit.
        try {
            _store_cycle(std::move(scan.records), report, note_failure);
        } catch (const std::exception& error) {
            note_failure(error);
        }
    }

    if (!failure.empty()) {
        report.saved = false;
        report_save_failure(failure);
    }
    return report;
}

void OndrelApp::_report_scan_failure(const std::string& reason) {
    const std::string text = "Scan failed: " + reason;
    ui_queue_->post(StatusMessage{text});
    // Logged once, not every few seconds, until a scan works again.
    if (!scan_failing_.exchange(true)) {
        ui_queue_->post(LogMessage{text});
        if (_settings().notifications) {
            ui_queue_->post(scan_failed_notification(reason));
        }
    }
}

void OndrelApp::_store_cycle(std::vector<ConnectionRecord> scanned, CycleReport& report,
                             const std::function<void(const std::exception&)>& note_failure) {
    report.records = scanned.size();

    // The cycle's levels for the activity point depend on nothing the store
    // holds, so they are counted before the lock is taken.
    ActivityPoint activity{.minute = cycle_minute(scanned), .scans = 1};
    {
        RunningStatistics counter;
        for (const ConnectionRecord& record : scanned) {
            counter.add(record);
        }
        const Statistics seen = counter.figures();
        activity.connections = seen.visible;
        activity.established = seen.established;
        activity.unique_peers = seen.unique_peers;
        activity.listeners = seen.listeners;
    }

    // The records of blocked peers, checked and signalled once the lock is
    // released: that reads /proc, which no hold of the lock may wait for.
    std::vector<EnforcementCandidate> to_enforce;
    // What the cycle saw of the peers, for the notifications.
    CycleSightings sightings;
    // The peers listed, whose locations are looked up once the lock is released.
    std::vector<std::string> peer_ips;
    peer_ips.reserve(scanned.size());
    bool announce = false;
    bool log_events = false;
    bool kill_blocked = false;
    // What the sockets carried before the first cycle of a run was moved
    // before this minute: it counts for the peers, not for the minute.
    bool counts_bandwidth = false;
    KeySet current_keys;
    current_keys.reserve(scanned.size());
    std::vector<std::size_t> listed;
    listed.reserve(scanned.size());
    std::size_t next = 0;
    bool first_part = true;
    bool marked_inactive = false;
    // The active entries visited while the inactive ones are marked.
    KeySet still_active;
    still_active.reserve(scanned.size());
    double longest_hold_ms = 0;

    // The store phase of one cycle at a time, in short holds of the store
    // lock: the window reads, an export copies and a compaction writes
    // between them, whatever the number of records. Each record goes through
    // all its steps within one hold, so that a reader in between sees every
    // record, history entry and peer either as this cycle left it or as the
    // last one did, never half of one record; then the connections not listed
    // lose their active mark, a hold at a time, as if they had been found gone
    // one after the other. The window's live marks and the key set of the last
    // scan, which a table and the next cycle compare, change together in the
    // last hold, and only then is "scan_complete" posted. What the holds
    // change is kept apart from other writes meanwhile, and goes to the
    // journal as one line, whole: a restart never finds half a cycle.
    std::lock_guard<std::mutex> one_cycle(cycle_mutex_);
    const Clock::time_point store_start = Clock::now();
    // Room made before the lock is taken, so that no hold grows a table.
    StoreChanges held;
    held.history.reserve(scanned.size());
    held.peers.reserve(scanned.size());
    auto store_part = [&](JSONStore& documents, StoreIndexes& indexes, const LockSlice& slice) {
        if (std::exchange(first_part, false)) {
            log_events = documents.settings().auto_save_events;
            // The same reading that sets the "Kill Blocked" check box at
            // start-up, so a hand-edited value enforces exactly when the box
            // shows it ticked.
            kill_blocked = documents.settings().kill_blocked_connections;
            announce = documents.settings().notifications;
            counts_bandwidth = !indexes.records.empty();
        }
        if (next < scanned.size()) {
            while (next < scanned.size()) {
                ConnectionRecord& record = scanned[next++];
                _store_record(documents, indexes, record, log_events, kill_blocked,
                              counts_bandwidth, current_keys, listed, activity, sightings, peer_ips,
                              to_enforce, note_failure);
                if (slice.over(next)) {
                    break;
                }
            }
            if (next == scanned.size()) {
                report.records_ms = milliseconds_since(store_start);
            }
            return false;  // the closing steps take holds of their own
        }
        if (!marked_inactive) {
            const Clock::time_point inactive_start = Clock::now();
            marked_inactive =
                documents.mark_inactive_connections(current_keys, still_active, &slice);
            report.inactive_ms += milliseconds_since(inactive_start);
            return false;
        }
        // The last scan's keys go out whole; they are freed once the lock
        // is released.
        std::swap(indexes.active_keys_last_scan, current_keys);
        indexes.records.set_live(std::move(listed));
        documents.record_activity(activity);
        return true;
    };
    JournalAppend append;
    try {
        while (!store_->write_part(held, longest_hold_ms, store_part)) {
        }
        append = store_->commit_parts(std::move(held), longest_hold_ms);
    } catch (const std::exception&) {
        store_->restore_parts(std::move(held));
        throw;
    }
    report.store_ms = milliseconds_since(store_start);
    report.longest_hold_ms = longest_hold_ms;
    // The journal line of the whole cycle was begun under the lock and is
    // written now that it is released; the cycle is on disk once it returns.
    const Clock::time_point journal_start = Clock::now();
    try {
        report.journal_bytes = _append(append);
    } catch (const std::exception& error) {
        note_failure(error);
    }
    report.journal_ms = milliseconds_since(journal_start);
    _find_locations(std::move(peer_ips));

    MachineView machine(enforcer_.system(), router_watch_.latest());
    std::vector<SignalSent> sent_signals;
    for (const EnforcementCandidate& candidate : to_enforce) {
        EnforceResult enforced = enforcer_.maybe_enforce(candidate, machine);
        if (!enforced.message.empty()) {
            ui_queue_->post(LogMessage{candidate.ip + ": " + enforced.message});
        }
        if (enforced.performed) {
            const ConnectionRecord& record = candidate.record;
            sent_signals.push_back(
                {candidate.ip, record.pid.value_or(0),
                 record.process_name ? record.process_name->str() : std::string()});
        }
    }
    report.blocked_peers = sightings.blocked().size();
    if (firewall_.on()) {
        // A blocked peer that still has a socket loses it at every cycle.
        std::vector<std::string> to_cut;
        for (const CycleSightings::Blocked& peer : sightings.blocked()) {
            to_cut.push_back(peer.ip);
        }
        firewall_.cut(std::move(to_cut));
    }
    for (Notification& notification :
         announcer_.after_scan(std::move(sightings), sent_signals, Clock::now(), announce)) {
        ui_queue_->post(std::move(notification));
    }
}

void OndrelApp::_store_record(JSONStore& documents, StoreIndexes& indexes, ConnectionRecord& record,
                              bool log_events, bool kill_blocked, bool counts_bandwidth,
                              KeySet& current_keys, std::vector<std::size_t>& listed,
                              ActivityPoint& activity, CycleSightings& sightings,
                              std::vector<std::string>& peer_ips,
                              std::vector<EnforcementCandidate>& to_enforce,
                              const std::function<void(const std::exception&)>& note_failure) {
    std::string key = record_key(record);
    // A key listed twice in one cycle keeps the rate of the first.
    const bool first_in_cycle = current_keys.insert(key).second;
    try {
        std::optional<ByteCounts> moved;
        if (documents.update_connection_history(key, record, indexes.active_keys_last_scan,
                                                &moved)) {
            ++activity.reconnects;
        }
        if (moved && counts_bandwidth) {
            const ByteCounts total = added({activity.bytes_in, activity.bytes_out}, *moved);
            activity.bytes_in = total.bytes_in;
            activity.bytes_out = total.bytes_out;
        }
        if (moved && (!first_in_cycle || indexes.active_keys_last_scan.contains(key))) {
            // The previous cycle's reading, or this cycle's first.
            if (const RecordPtr previous = indexes.records.find(key)) {
                record.rate = first_in_cycle ? rate_since(*previous, record) : previous->rate;
            }
        }
        std::string ip = peer_ip_for_record(record);
        record.action = documents.get_action_for_peer(ip);
        record.resolved_name = documents.resolve_name_for_ip(ip);
        if (documents.update_peer(record, moved)) {
            ++activity.new_peers;
        }
        const bool blocked = documents.is_blocked(ip);
        if (blocked) {
            ++activity.blocked_hits;
        }
        sightings.add(ip, blocked,
                      record.process_name ? record.process_name->view() : std::string_view());
        peer_ips.push_back(std::move(ip));
        if (log_events) {
            documents.log_event(record);
        }
        if (std::optional<EnforcementCandidate> candidate =
                enforcement_candidate(record, kill_blocked)) {
            to_enforce.push_back(std::move(*candidate));
        }
    } catch (const std::exception& error) {
        note_failure(error);
    }
    listed.push_back(
        indexes.records.put(std::make_shared<const ConnectionRecord>(std::move(record))));
}

void OndrelApp::_post_scan_complete(const CycleReport& report) {
    // A failed scan has said so already, in place of "Last scan complete".
    if (report.scan_failure.empty()) {
        ui_queue_->post(ScanComplete{static_cast<std::int64_t>(report.records),
                                     static_cast<std::int64_t>(report.blocked_peers)});
    }
}

CycleReport OndrelApp::run_scan_cycle(const WindowSettings* settings) {
    if (!ready()) {
        CycleReport refused;
        refused.scan_failure = "the history is still loading";
        return refused;
    }
    CycleReport report = _scan_cycle(settings);
    _post_scan_complete(report);
    return report;
}

}  // namespace ondrel
