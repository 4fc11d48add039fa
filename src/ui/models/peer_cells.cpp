/*
 * Turns a peer record and its location into the texts of a PeerDetails, with the record's lists
 * joined into one line each.
 */
#include "ui/models/peer_cells.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "core/traffic.hpp"

namespace ondrel {

namespace {

// The first `limit` members of a list joined by ", ".
template <typename Item>
std::string joined(const std::vector<Item>& items,
                   std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    std::string text;
    // The default limit is the largest size, so it takes in the whole list; an empty list gives an
    // empty text.
    const std::size_t count = std::min(limit, items.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ", ";
        }
        // Has to be decided at compile time: std::to_string takes no string, so a plain `if` would
        // not compile for lists of strings.
        if constexpr (std::is_same_v<Item, std::string>) {
            text += items[i];
        } else {
            text += std::to_string(items[i]);
        }
    }
    return text;
}

}  // namespace

// The values are matched to the fields by position, so their order must follow PeerDetails.
// Missing traffic gives empty texts, not a size of 0.
PeerDetails peer_details(const PeerRecord& peer, const PeerLocation* location) {
    return PeerDetails{
        peer.ip,
        peer.resolved_name,
        peer.first_seen,
        peer.last_seen,
        std::to_string(peer.hit_count),
        std::to_string(peer.reconnect_count),
        peer.action,
        std::string(flag_text(peer.blocked)),
        country_text(location),
        network_text(location),
        peer.traffic ? size_text(peer.traffic->bytes_in) : std::string(),
        peer.traffic ? size_text(peer.traffic->bytes_out) : std::string(),
        "\u2014",
        joined(peer.processes),
        joined(peer.states),
        joined(peer.classifications),
        joined(peer.local_ports),
        joined(peer.remote_ports),
        peer.notes,
    };
}

}  // namespace ondrel
