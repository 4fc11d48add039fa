#include "app/records_index.hpp"

#include "app/connection_filter.hpp"

namespace ondrel {

namespace {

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

std::vector<std::string> values_of(const std::map<std::string, std::size_t, std::less<>>& counts) {
    std::vector<std::string> values;
    values.reserve(counts.size());
    for (const auto& [value, held] : counts) {
        values.push_back(value);
    }
    return values;
}

}  // namespace

void RecordsIndex::put(const std::string& key, RecordPtr record) {
    _count(*record, +1);
    auto [position, inserted] = positions_.try_emplace(key, entries_.size());
    if (inserted) {
        entries_.emplace_back(key, std::move(record));
        is_changed_.push_back(false);
    } else {
        _count(*entries_[position->second].second, -1);
        entries_[position->second].second = std::move(record);
    }
    if (!is_changed_[position->second]) {
        is_changed_[position->second] = true;
        changed_.push_back(position->second);
    }
}

RecordPtr RecordsIndex::find(std::string_view key) const {
    auto position = positions_.find(std::string(key));
    if (position == positions_.end()) {
        return nullptr;
    }
    return entries_[position->second].second;
}

std::vector<IndexedRecord> RecordsIndex::all() const {
    std::vector<IndexedRecord> records;
    records.reserve(entries_.size());
    for (std::size_t position = 0; position < entries_.size(); ++position) {
        records.push_back({position, entries_[position].second});
    }
    return records;
}

std::vector<IndexedRecord> RecordsIndex::take_changes() {
    std::vector<IndexedRecord> changes;
    changes.reserve(changed_.size());
    for (std::size_t position : changed_) {
        is_changed_[position] = false;
        changes.push_back({position, entries_[position].second});
    }
    changed_.clear();
    return changes;
}

FilterChoices RecordsIndex::choices() const {
    return FilterChoices{values_of(states_), values_of(processes_), values_of(classifications_)};
}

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
