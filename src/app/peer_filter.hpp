#pragma once
// Which peers the peer table shows: the text of its filter field matched as
// the connection filter matches, a lower-case substring of the searched fields.

#include <boost/json/object.hpp>

#include <string>
#include <string_view>

#include "core/peer_location.hpp"
#include "store/peer_entry.hpp"

namespace ondrel {

struct PeerFilter {
    std::string needle;  // already trimmed and lower-cased; empty keeps every peer
};
// The filter as the user typed it: trimmed and lower-cased.
PeerFilter make_peer_filter(std::string_view text);

// Appends the searched fields of a stored peer entry joined by blanks,
// lower-cased: the address, the resolved name, every process, the action and
// the notes, each read as read_peer reads it (`address` is the entry's key).
void append_peer_search_text(std::string& out, const boost::json::object& entry,
                             std::string_view address);
// The same for a compact entry: the text its JSON form gives.
void append_peer_search_text(std::string& out, const PeerEntry& entry, std::string_view address);
// Appends the searched fields of a location, lower-cased, each after a
// blank: the country code, the country name and the network's name. Nothing
// for none, or a local one.
void append_location_search_text(std::string& out, const PeerLocation* location);
// Whether a peer with this search text passes the filter.
inline bool peer_matches(const PeerFilter& filter, std::string_view search_text) {
    return search_text.find(filter.needle) != std::string_view::npos;
}

}  // namespace ondrel
