#pragma once
// The latest record of every connection key seen since start-up, in the order
// in which each key was first seen, with what the window needs to follow it
// one change at a time: the positions changed since it last looked, and the
// running counts behind the filter drop-downs.

#include <cstddef>
#include <map>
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

// A record with its place in the index, which never changes once given.
struct IndexedRecord {
    std::size_t position = 0;
    RecordPtr record;
};

// The value lists of the three filter drop-downs, each sorted by character
// code, without their leading "All ..." entry.
struct FilterChoices {
    std::vector<std::string> states;
    std::vector<std::string> processes;
    std::vector<std::string> classifications;

    bool operator==(const FilterChoices&) const = default;
};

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
    // Every record with its position, in index order.
    std::vector<IndexedRecord> all() const;

    // The positions put since the last call, each once, in the order first
    // put, with their records as they are now.
    std::vector<IndexedRecord> take_changes();

    // The states, processes ("unknown" for none) and classes of the records
    // now in the index; empty states and classes are not listed.
    FilterChoices choices() const;

  private:
    void _count(const ConnectionRecord& record, int step);

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> positions_;
    std::vector<std::size_t> changed_;
    std::vector<bool> is_changed_;
    // How many records hold each value; a value whose count falls to 0 goes.
    std::map<std::string, std::size_t, std::less<>> states_;
    std::map<std::string, std::size_t, std::less<>> processes_;
    std::map<std::string, std::size_t, std::less<>> classifications_;
};

}  // namespace ondrel
