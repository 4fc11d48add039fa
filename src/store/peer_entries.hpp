#pragma once
// The entries of peers.json as scan cycles keep them: one per peer address,
// in the written form of a PeerRecord (core/records.hpp, whose field table
// names every member). An entry in that exact form is updated in place, in
// time proportional to what the record adds; any other entry (a new peer, a
// hand edit) is read with read_peer and rebuilt whole.

#include <boost/json/object.hpp>

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <string>

#include "core/records.hpp"
#include "store/store_changes.hpp"

namespace ondrel {

// What a peer entry takes from the other documents at every update.
struct PeerStanding {
    std::string action;
    bool blocked = false;
    std::string resolved_name;
};

class PeerEntries {
  public:
    // Adds one sighting of the peer `ip` to its entry in `peers`. Gives
    // whether the peer is new: its entry was made (or remade over a value
    // that was no object) with the record's time as its first sighting.
    bool update(boost::json::object& peers, const std::string& ip, const ConnectionRecord& record,
                const PeerStanding& standing);

  private:
    // Membership of a peer's distinct-value lists, once one has grown long.
    struct PeerValues {
        // A tag for the list ('s', 'p' or 'c') and the value, for the three text lists.
        KeySet texts;
        boost::unordered_flat_map<std::int64_t, std::uint8_t> ports;  // bit 1 local, bit 2 remote
    };

    bool _update_in_place(boost::json::object& entry, const std::string& ip,
                          const ConnectionRecord& record, const PeerStanding& standing);

    // Peers whose stored entry is known to be in the written form, so that
    // it can be updated in place.
    KeySet written_form_;
    boost::unordered_flat_map<std::string, PeerValues> values_;
};

}  // namespace ondrel
