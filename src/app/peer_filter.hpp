#pragma once
// Which peers the peer table shows: the text of its filter field matched as
// the connection filter matches, a lower-case substring of the searched fields.

#include <string>
#include <string_view>

#include "core/records.hpp"

namespace ondrel {

struct PeerFilter {
    std::string needle;  // already trimmed and lower-cased; empty keeps every peer
};
// The filter as the user typed it: trimmed and lower-cased.
PeerFilter make_peer_filter(std::string_view text);

// Appends the searched fields joined by blanks, lower-cased: the address, the
// resolved name, every process, the action and the notes.
void append_peer_search_text(std::string& out, const PeerRecord& peer);
// Whether the peer passes the filter. `scratch` is a buffer the caller reuses
// across calls.
bool peer_matches(const PeerFilter& filter, const PeerRecord& peer, std::string& scratch);

}  // namespace ondrel
