/*
 * Holds the latest record of each connection key at a fixed position, so that a position can stand
 * for a connection in the change marks and live flags. put finds the position by key and either
 * replaces the record there or adds one at the end. positions_ keeps only a position and a hash,
 * and the key is worked out again from records_ when hashes agree. Each record put in or replaced
 * also adjusts the tallies from which choices lists the filter values.
 */
#include "app/records_index.hpp"

#include <algorithm>
#include <functional>

#include "app/connection_filter.hpp"

namespace ondrel {

namespace {

// A positive step adds one, any other takes one off. A value whose count reaches 0 is erased, so
// that it leaves the filter choices with its last record.
void count(std::map<std::string, std::size_t, std::less<>>& counts, std::string_view value,
           int step) {
    auto found = counts.find(value);
    if (step > 0) {
        if (found == counts.end()) {
            counts.emplace(std::string(value), 1);
        } else {
            ++found->second;
        }
    } else if (found != counts.end() && --found->second == 0) {
        counts.erase(found);
    }
}

// The map is ordered, so the values come out sorted and each once.
std::vector<std::string> values_of(const std::map<std::string, std::size_t, std::less<>>& counts) {
    std::vector<std::string> values;
    values.reserve(counts.size());
    for (const auto& [value, held] : counts) {
        values.push_back(value);
    }
    return values;
}

}  // namespace

std::size_t RecordsIndex::put(RecordPtr record) {
    const std::string key = record_key(*record);
    const std::uint32_t hash = _hash(key);
    if (auto found = positions_.find(KeyProbe{key, hash, &records_}); found != positions_.end()) {
        replace(found->position, std::move(record));
        return found->position;
    }
    const std::size_t position = records_.size();
    // Counted before the move below, which leaves `record` null.
    _count(*record, +1);
    records_.push_back(std::move(record));
    // Follows the push, so that no slot points past the end of records_, where SlotEqual looks up
    // the key.
    positions_.insert(Slot{static_cast<std::uint32_t>(position), hash});
    changed_.mark(position);
    return position;
}

// The new record must have the key of the old one, because positions_ is left as it is.
void RecordsIndex::replace(std::size_t position, RecordPtr record) {
    // The new record is counted before the old one is taken off: a value that only this record
    // holds goes from 1 to 2 and back, and is not erased and inserted again.
    _count(*record, +1);
    _count(*records_[position], -1);
    records_[position] = std::move(record);
    changed_.mark(position);
    // Told of replaced positions only; a record that put adds at the end does not reach it.
    if (replaced_watch_ != nullptr) {
        replaced_watch_->mark(position);
    }
}

RecordPtr RecordsIndex::find(std::string_view key) const {
    auto found = positions_.find(KeyProbe{key, _hash(key), &records_});
    return found == positions_.end() ? nullptr : records_[found->position];
}

std::vector<IndexedRecord> RecordsIndex::all() const {
    std::vector<IndexedRecord> records;
    records.reserve(records_.size());
    for (std::size_t position = 0; position < records_.size(); ++position) {
        records.push_back({position, records_[position], is_live(position)});
    }
    return records;
}

std::vector<IndexedRecord> RecordsIndex::take_changes() {
    std::vector<IndexedRecord> changes;
    for (std::size_t position : changed_.take()) {
        changes.push_back({position, records_[position], is_live(position)});
    }
    return changes;
}

// Example: with 1 and 2 live and {2, 5} given, the first loop marks 5, the flags are then cleared
// and set anew, and the last loop marks 1. Position 2 stays live and is not marked.
void RecordsIndex::set_live(std::vector<std::size_t> positions) {
    // A position whose flag flips counts as changed; a scan puts every
    // position it lists anyway, so this marks mostly those it stopped listing.
    if (!positions.empty()) {
        // The largest of the three sizes, so the flags never shrink and those of the former live_
        // stay in range; max_element needs the list not to be empty.
        is_live_.resize(std::max({is_live_.size(), records_.size(),
                                  *std::max_element(positions.begin(), positions.end()) + 1}),
                        false);
    }
    for (std::size_t position : positions) {
        if (!is_live_[position]) {
            changed_.mark(position);
        }
    }
    for (std::size_t position : live_) {
        is_live_[position] = false;
    }
    for (std::size_t position : positions) {
        is_live_[position] = true;
    }
    // live_ still holds the former positions here, so it may be overwritten only after this loop.
    for (std::size_t position : live_) {
        if (!is_live_[position]) {
            changed_.mark(position);
        }
    }
    live_ = std::move(positions);
}

FilterChoices RecordsIndex::choices() const {
    return FilterChoices{values_of(states_), values_of(processes_), values_of(classifications_)};
}

// The hash rules out most slots cheaply; different keys can share one, so the key decides.
bool RecordsIndex::SlotEqual::operator()(const Slot& slot, const KeyProbe& probe) const {
    return slot.hash == probe.hash && record_key(*(*probe.records)[slot.position]) == probe.key;
}

std::uint32_t RecordsIndex::_hash(std::string_view key) {
    // May drop the upper bits, which is harmless as long as slots and probes both take their hash
    // from here.
    return static_cast<std::uint32_t>(std::hash<std::string_view>()(key));
}

// Empty states and classifications are not counted, while the process key always is. The same
// tests serve both steps, so a record takes off exactly what it added, provided it has not changed
// in between.
void RecordsIndex::_count(const ConnectionRecord& record, int step) {
    if (!record.state.empty()) {
        count(states_, record.state, step);
    }
    count(processes_, process_key(record), step);
    if (!record.classification.empty()) {
        count(classifications_, record.classification, step);
    }
}

}  // namespace ondrel
