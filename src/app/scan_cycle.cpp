// One scan cycle: the socket table read outside the store lock, then every
// record carried through history, policy, peers, events and enforcement under
// one hold of the lock, closed by one journal line of what the cycle changed.

#include <chrono>
#include <exception>

#include "app/application.hpp"
#include "core/activity.hpp"

namespace ondrel {

namespace {

using Clock = std::chrono::steady_clock;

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
        scan = scanner_.scan(router.get());
    } catch (const std::exception& error) {
        scan.failure = error.what();  // out of memory or threads, say
    }
    report.scan_ms = milliseconds_since(scan_start);
    if (scan.failed()) {
        // Nothing was seen, so nothing is stored: an empty table here would
        // end every connection, and the next good scan would count each of
        // them as a reconnect.
        report.scan_failure = scan.failure;
        _report_scan_failure(scan.failure);
    } else {
        if (scan_failing_.exchange(false) && _settings().notifications) {
            ui_queue_->post(scan_recovered_notification());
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
    Clock::time_point store_start;
    Clock::time_point journal_start;
    JournalAppend append = store_->write([&](JSONStore& documents, StoreIndexes& indexes) {
        store_start = Clock::now();
        const bool log_events = documents.settings().auto_save_events;
        // The same reading that sets the "Kill Blocked" check box at start-up,
        // so a hand-edited value enforces exactly when the box shows it ticked.
        const bool kill_blocked = documents.settings().kill_blocked_connections;
        announce = documents.settings().notifications;
        KeySet current_keys;
        // What the sockets carried before the first cycle of a run was moved
        // before this minute: it counts for the peers, not for the minute.
        const bool counts_bandwidth = !indexes.records.empty();
        std::vector<std::size_t> listed;
        listed.reserve(scanned.size());
        for (ConnectionRecord& record : scanned) {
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
                        record.rate =
                            first_in_cycle ? rate_since(*previous, record) : previous->rate;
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
                sightings.add(
                    ip, blocked,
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
        report.records_ms = milliseconds_since(store_start);

        Clock::time_point inactive_start = Clock::now();
        documents.mark_inactive_connections(current_keys);
        indexes.active_keys_last_scan = std::move(current_keys);
        indexes.records.set_live(std::move(listed));
        report.inactive_ms = milliseconds_since(inactive_start);

        documents.record_activity(activity);
        report.store_ms = milliseconds_since(store_start);
        // The journal line of the whole cycle is begun under the lock and
        // written after it is released; the cycle is on disk once it returns.
        journal_start = Clock::now();
    });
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
    for (Notification& notification :
         announcer_.after_scan(std::move(sightings), sent_signals, Clock::now(), announce)) {
        ui_queue_->post(std::move(notification));
    }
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
