#include "app/statistics.hpp"

#include <functional>
#include <utility>

namespace ondrel {

namespace {

std::uint32_t slot_tag(std::uint64_t hash) {
    return static_cast<std::uint32_t>(hash >> 32) | 1;
}

}  // namespace

void DistinctTexts::insert(std::string text) {
    // Kept at most half full, so that probes stay short.
    if ((texts_.size() + 1) * 2 > slots_.size()) {
        _grow();
    }
    const std::uint64_t hash = std::hash<std::string>{}(text);
    const std::uint32_t tag = slot_tag(hash);
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    while (slots_[slot] != 0) {
        if (static_cast<std::uint32_t>(slots_[slot] >> 32) == tag &&
            texts_[static_cast<std::uint32_t>(slots_[slot])] == text) {
            return;
        }
        slot = (slot + 1) & mask;
    }
    slots_[slot] = (std::uint64_t{tag} << 32) | texts_.size();
    texts_.push_back(std::move(text));
}

void DistinctTexts::_grow() {
    const std::size_t capacity = slots_.empty() ? 64 : slots_.size() * 2;
    std::vector<std::uint64_t> slots(capacity, 0);
    for (std::size_t index = 0; index < texts_.size(); ++index) {
        const std::uint64_t hash = std::hash<std::string>{}(texts_[index]);
        std::size_t slot = hash & (capacity - 1);
        while (slots[slot] != 0) {
            slot = (slot + 1) & (capacity - 1);
        }
        slots[slot] = (std::uint64_t{slot_tag(hash)} << 32) | index;
    }
    slots_ = std::move(slots);
}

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
    peers_.insert(peer_ip_for_record(record));
}

Statistics StatisticsCounter::result() const {
    return Statistics{visible_,   established_, static_cast<std::int64_t>(peers_.size()),
                      listeners_, unknown_,     reconnects_};
}

}  // namespace ondrel
