#include "app/records_index.hpp"

namespace ondrel {

void RecordsIndex::put(const std::string& key, RecordPtr record) {
    auto [position, inserted] = positions_.try_emplace(key, entries_.size());
    if (inserted) {
        entries_.emplace_back(key, std::move(record));
    } else {
        entries_[position->second].second = std::move(record);
    }
}

RecordPtr RecordsIndex::find(std::string_view key) const {
    auto position = positions_.find(std::string(key));
    if (position == positions_.end()) {
        return nullptr;
    }
    return entries_[position->second].second;
}

}  // namespace ondrel
