#pragma once
// The latest record of every connection key seen since start-up, in the order
// in which each key was first seen.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/records.hpp"

namespace ondrel {

// A record in the index never changes: a change puts a new record in its
// place, so that a copy of the pointers handed to the window stays as it was.
using RecordPtr = std::shared_ptr<const ConnectionRecord>;

class RecordsIndex {
  public:
    using Entry = std::pair<std::string, RecordPtr>;

    // A new key goes last; a known key keeps its place and takes the new record.
    void put(const std::string& key, RecordPtr record);
    RecordPtr find(std::string_view key) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // Insertion order.
    const std::vector<Entry>& entries() const { return entries_; }

  private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> positions_;
};

}  // namespace ondrel
