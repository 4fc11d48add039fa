/*
 * Keeps counts over a changing set of records by adding or subtracting one record's share at a
 * time. add and remove send a record through the same tally with opposite signs, so a record must
 * be removed with the contents it was added with, or the counts drift.
 */
#include "app/statistics.hpp"

namespace ondrel {

void RunningStatistics::add(const ConnectionRecord& record) {
    _count(record, +1);
    if (++peers_[peer_ip_for_record(record)] == 1) {
        ++figures_.unique_peers;
    }
}

void RunningStatistics::remove(const ConnectionRecord& record) {
    _count(record, -1);
    const auto found = peers_.find(peer_ip_for_record(record));
    // Erasing at 0 lets a later add see the address as new and count it again.
    if (found != peers_.end() && --found->second == 0) {
        peers_.erase(found);
        --figures_.unique_peers;
    }
}

void RunningStatistics::merge(const RunningStatistics& other) {
    figures_.visible += other.figures_.visible;
    figures_.established += other.figures_.established;
    figures_.listeners += other.figures_.listeners;
    figures_.unknown += other.figures_.unknown;
    figures_.reconnects += other.figures_.reconnects;
    for (const auto& [ip, count] : other.peers_) {
        std::int64_t& mine = peers_[ip];
        // remove erases entries at 0, so 0 here means the address was just inserted. Distinct
        // addresses cannot simply be summed: merging {a, b} with {b, c} gives 3, not 4.
        if (mine == 0) {
            ++figures_.unique_peers;
        }
        mine += count;
    }
}

void RunningStatistics::_count(const ConnectionRecord& record, std::int64_t step) {
    figures_.visible += step;
    if (record.state == "ESTAB" || record.state == "ESTABLISHED") {
        figures_.established += step;
    }
    if (record.state == "LISTEN") {
        figures_.listeners += step;
    }
    if (record.classification == "unknown" || record.classification == "java_network") {
        figures_.unknown += step;
    }
    figures_.reconnects += step * record.reconnect_count;
}

}  // namespace ondrel
