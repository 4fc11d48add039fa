#pragma once
// The entries of peers.json as scan cycles keep them: one per peer address,
// in the written form of a PeerRecord (core/records.hpp, whose field table
// names every member). An entry in that exact form is updated in place, in
// time proportional to what the record adds: a typed entry in its fields, an
// object kept aside (a port out of range) in its members. Any other entry (a
// new peer, a hand edit) is read with read_peer and rebuilt whole.

#include <boost/json/object.hpp>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/records.hpp"
#include "store/entry_table.hpp"
#include "store/peer_entry.hpp"
#include "store/store_changes.hpp"

namespace ondrel {

// What a peer entry takes from the other documents at every update.
struct PeerStanding {
    std::string action;
    bool blocked = false;
    std::string resolved_name;
};

using PeerTable = EntryTable<PeerEntry>;

class PeerEntries {
  public:
    // Adds one sighting of the peer `ip` to its entry in `peers`. Gives
    // whether the peer is new: its entry was made (or remade over a value
    // that was no object) with the record's time as its first sighting.
    // `moved`, the bytes the record's socket moved since its last reading, is
    // added to the peer's totals.
    bool update(PeerTable& peers, const std::string& ip, const ConnectionRecord& record,
                const PeerStanding& standing,
                const std::optional<ByteCounts>& moved = std::nullopt);
    // Drops what is kept for the entry of this id, once it is removed.
    void forget(PeerTable::Id id) {
        written_form_.erase(id);
        values_.erase(id);
    }

  private:
    // Membership of a peer's distinct-value lists, once one has grown long.
    struct PeerValues {
        // A tag for the list ('s', 'p' or 'c') and the value, for the three text lists.
        KeySet texts;
        boost::unordered_flat_map<std::int64_t, std::uint8_t> ports;  // bit 1 local, bit 2 remote
    };

    // The index of a peer's long lists, built once from the stored values;
    // nullptr while every list is short.
    template <typename Fill>
    PeerValues* _values(PeerTable::Id id, bool has_long_list, const Fill& fill);
    void _update_typed(PeerTable::Id id, PeerEntry& entry, const ConnectionRecord& record,
                       const PeerStanding& standing);
    bool _update_in_place(PeerTable::Id id, boost::json::object& entry, const std::string& ip,
                          const ConnectionRecord& record, const PeerStanding& standing,
                          const std::optional<ByteCounts>& moved);

    // Peers whose entry, kept aside as an object, is known to be in the
    // written form, so that it can be updated in place.
    boost::unordered_flat_set<PeerTable::Id> written_form_;
    boost::unordered_flat_map<PeerTable::Id, PeerValues> values_;
};

}  // namespace ondrel
