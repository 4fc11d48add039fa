#pragma once
// The entries of a table that a scan cycle sees again, written as what they
// carry over from the line that wrote them whole last: the id given to their
// key in the journal file, and what changed (for a history entry, the
// sightings it counts more and the instant of the last one). Any other entry
// is written whole with its key's id, and becomes what its next line carries.
// As with the logged records (carried_events.hpp), ids are given afresh in
// each journal file and after a line that could not be written, and a
// removed key loses its id, so a line only refers to whole entries before it
// in the same file, and replay makes every entry whole from it.

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/carried_events.hpp"
#include "store/history_entry.hpp"
#include "store/peer_entry.hpp"
#include "store/store_changes.hpp"

namespace ondrel {

// Where a line lists the history entries written whole with their key's id, as
// [id, key, entry], and those carried over, as a flat list of id, sightings
// more and instant in microseconds since the epoch, each instant after the
// first as the difference from the one before.
inline constexpr std::string_view JOURNAL_KEYED_HISTORY = "keyed_history";
inline constexpr std::string_view JOURNAL_CARRIED_HISTORY = "carried_history";
// Likewise for the peers, a hit for a sighting.
inline constexpr std::string_view JOURNAL_KEYED_PEERS = "keyed_peers";
inline constexpr std::string_view JOURNAL_CARRIED_PEERS = "carried_peers";

// Adds a step read from a line to a running ordinal or instant: wrapping
// around, as a damaged line may give anything.
inline std::int64_t step_on(std::int64_t value, std::int64_t step) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) +
                                     static_cast<std::uint64_t>(step));
}
// Whether an instant read from a line is one of the years 0000 to 9999, the
// only ones a carried entry is written with.
inline bool written_instant(std::int64_t micros) {
    return micros >= -62167219200000000 && micros <= 253402300799999999;
}

// The writer's side for one table: used under the store lock, in the order
// of the journal's places.
template <typename Entry>
class EntryCarrier {
  public:
    // The entry that `key`'s next line may carry over from, with its id.
    std::optional<std::pair<std::uint64_t, const Entry*>> find(std::string_view key) const {
        const auto found = ids_.find(key);
        if (found == ids_.end()) {
            return std::nullopt;
        }
        return std::pair{found->second, &written_[found->second]};
    }
    // Notes `entry` as written whole under `key`; gives the key's id.
    std::uint64_t written_whole(std::string_view key, const Entry& entry) {
        if (const auto found = ids_.find(key); found != ids_.end()) {
            written_[found->second] = entry;
            return found->second;
        }
        const std::uint64_t id = written_.size();
        written_.push_back(entry);
        ids_.emplace(std::string(key), id);
        return id;
    }
    // A removed key's next entry is written whole.
    void removed(std::string_view key) {
        if (const auto found = ids_.find(key); found != ids_.end()) {
            ids_.erase(found);
        }
    }
    void forget() {
        ids_.clear();
        written_.clear();
    }

  private:
    boost::unordered_flat_map<std::string, std::uint64_t, TextHash, std::equal_to<>> ids_;
    std::vector<Entry> written_;
};

// The writer's ids for the two tables.
struct JournalCarriers {
    EntryCarrier<HistoryEntry> history;
    EntryCarrier<PeerEntry> peers;
    void forget() {
        history.forget();
        peers.forget();
    }
};

// What replay knows of one journal file's ids: the records and the history
// entries last written whole under each.
struct JournalFileIds {
    CarriedEventReader events;
    boost::unordered_flat_map<std::uint64_t, std::pair<std::string, HistoryEntry>> history;
    boost::unordered_flat_map<std::uint64_t, std::pair<std::string, PeerEntry>> peers;
};

}  // namespace ondrel
