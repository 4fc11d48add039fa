#include "app/statistics.hpp"

#include <functional>
#include <utility>

namespace ondrel {

void StatisticsCounter::add(const ConnectionRecord& record) {
    ++visible_;
    if (record.state == "ESTAB" || record.state == "ESTABLISHED") {
        ++established_;
    }
    if (record.state == "LISTEN") {
        ++listeners_;
    }
    if (record.classification == "unknown" || record.classification == "java_network") {
        ++unknown_;
    }
    reconnects_ += record.reconnect_count;
    _add_peer(peer_ip_for_record(record));
}

namespace {

std::uint32_t slot_tag(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 32) | 1;
}

}  // namespace

void StatisticsCounter::_add_peer(std::string ip) {
    // Kept at most half full, so that probes stay short.
    if ((peers_.size() + 1) * 2 > peer_slots_.size()) {
        _grow_peer_slots();
    }
    const std::uint64_t hash = std::hash<std::string>{}(ip);
    const std::uint32_t tag = slot_tag(hash);
    const std::size_t mask = peer_slots_.size() - 1;
    std::size_t slot = hash & mask;
    while (peer_slots_[slot] != 0) {
        if (static_cast<std::uint32_t>(peer_slots_[slot] >> 32) == tag &&
            peers_[static_cast<std::uint32_t>(peer_slots_[slot])] == ip) {
            return;
        }
        slot = (slot + 1) & mask;
    }
    peer_slots_[slot] = (std::uint64_t{tag} << 32) | peers_.size();
    peers_.push_back(std::move(ip));
}

void StatisticsCounter::_grow_peer_slots() {
    const std::size_t capacity = peer_slots_.empty() ? 64 : peer_slots_.size() * 2;
    std::vector<std::uint64_t> slots(capacity, 0);
    for (std::size_t index = 0; index < peers_.size(); ++index) {
        const std::uint64_t hash = std::hash<std::string>{}(peers_[index]);
        std::size_t slot = hash & (capacity - 1);
        while (slots[slot] != 0) {
            slot = (slot + 1) & (capacity - 1);
        }
        slots[slot] = (std::uint64_t{slot_tag(hash)} << 32) | index;
    }
    peer_slots_ = std::move(slots);
}

Statistics StatisticsCounter::result() const {
    return Statistics{visible_,   established_, static_cast<std::int64_t>(peers_.size()),
                      listeners_, unknown_,     reconnects_};
}

}  // namespace ondrel
