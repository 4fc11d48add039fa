#pragma once
// The latest record of every connection key seen since start-up, in the order
// in which each key was first seen, with what the window needs to follow it
// one change at a time: the positions changed since it last looked, and the
// running counts behind the filter drop-downs.

#include <boost/unordered/unordered_flat_set.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/changed_positions.hpp"
#include "core/records.hpp"

namespace ondrel {

// A record in the index never changes: a change puts a new record in its
// place, so that a copy of the pointers handed to the window stays as it was.
using RecordPtr = std::shared_ptr<const ConnectionRecord>;

// A record with its place in the index, which never changes once given, and
// whether the last scan listed it (a record from an earlier scan, or one the
// last scan did not list, is a socket that may be gone).
struct IndexedRecord {
    std::size_t position = 0;
    RecordPtr record;
    bool live = false;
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
    // A record of a new key (record_key) goes last; one of a known key takes
    // the place of the record it replaces. Gives its position.
    std::size_t put(RecordPtr record);
    // The record at a known position is replaced by one of the same key.
    void replace(std::size_t position, RecordPtr record);
    RecordPtr find(std::string_view key) const;
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    // Insertion order; the key of each is record_key(*record).
    const std::vector<RecordPtr>& records() const { return records_; }
    // Every record with its position, in index order.
    std::vector<IndexedRecord> all() const;

    // The positions put since the last call, each once, in the order first
    // put, with their records as they are now.
    std::vector<IndexedRecord> take_changes();

    // The positions the last scan listed. A position that it no longer lists
    // counts as changed, so that a table following the changes learns of it;
    // the cost is that of the two scans, never of the whole index.
    void set_live(std::vector<std::size_t> positions);
    bool is_live(std::size_t position) const {
        return position < is_live_.size() && is_live_[position];
    }

    // A reader that copies the records a few at a time, outside this index's
    // own change list, learns here which places were replaced meanwhile;
    // nullptr for none.
    void watch_replacements(ChangedPositions* replaced) { replaced_watch_ = replaced; }

    // The states, processes ("unknown" for none) and classes of the records
    // now in the index; empty states and classes are not listed.
    FilterChoices choices() const;

  private:
    // The keys are not stored: each record gives its own, so a position and
    // a part of its key's hash (for growing the table without reading the
    // records) are all the lookup table holds.
    struct Slot {
        std::uint32_t position;
        std::uint32_t hash;
    };
    // A key looked up, with the records that the slots point into.
    struct KeyProbe {
        std::string_view key;
        std::uint32_t hash;
        const std::vector<RecordPtr>* records;
    };
    struct SlotHash {
        using is_transparent = void;
        std::size_t operator()(const Slot& slot) const noexcept { return slot.hash; }
        std::size_t operator()(const KeyProbe& probe) const noexcept { return probe.hash; }
    };
    struct SlotEqual {
        using is_transparent = void;
        // Two slots are the same only at the same position: a slot is added
        // only once its key was looked up and not found.
        bool operator()(const Slot& a, const Slot& b) const noexcept {
            return a.position == b.position;
        }
        bool operator()(const Slot& slot, const KeyProbe& probe) const;
        bool operator()(const KeyProbe& probe, const Slot& slot) const {
            return (*this)(slot, probe);
        }
    };
    static std::uint32_t _hash(std::string_view key);
    void _count(const ConnectionRecord& record, int step);

    std::vector<RecordPtr> records_;
    boost::unordered_flat_set<Slot, SlotHash, SlotEqual> positions_;
    ChangedPositions changed_;
    // The positions of the last scan, as a list and as a flag per position.
    std::vector<std::size_t> live_;
    std::vector<bool> is_live_;
    ChangedPositions* replaced_watch_ = nullptr;
    // How many records hold each value; a value whose count falls to 0 goes.
    std::map<std::string, std::size_t, std::less<>> states_;
    std::map<std::string, std::size_t, std::less<>> processes_;
    std::map<std::string, std::size_t, std::less<>> classifications_;
};

}  // namespace ondrel
