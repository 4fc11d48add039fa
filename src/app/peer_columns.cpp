/*
 * Turns a listed peer into the text of a cell and into the key that its column sorts by. Both
 * start from the same small helpers, which give nothing when they do not apply, so each function
 * tries the special columns first, then the plain texts, and is left with the two counts. The key
 * is built in two forms, one standing alone and one added to a shared set, and both choose by the
 * same tests in the same order.
 */
#include "app/peer_columns.hpp"

#include "app/address_order.hpp"
#include "core/traffic.hpp"

#include <cstdint>
#include <optional>

namespace ondrel {

namespace {

// The cell of a column that shows a text of the listing; BLOCKED shows "True"
// or "False". Nothing for the two count columns and the two of the location.
std::optional<std::string_view> text_cell(const PeerListing& peer, PeerColumn column) {
    // The views point into the listing, or at a literal for the flag, so they hold only while the
    // peer does. With no default case, a compiler can warn when a new column is left out.
    switch (column) {
        case PeerColumn::ip:
            return peer.ip;
        case PeerColumn::name:
            return peer.resolved_name;
        case PeerColumn::process:
            return peer.first_processes;
        case PeerColumn::action:
            return peer.action;
        case PeerColumn::blocked:
            return flag_text(peer.blocked);
        case PeerColumn::last_seen:
            return peer.last_seen;
        case PeerColumn::hits:
        case PeerColumn::reconnects:
        case PeerColumn::country:
        case PeerColumn::network:
        case PeerColumn::traffic:
            break;
    }
    return std::nullopt;
}

// Any column but hits gives the reconnects, so callers must have dealt with all the others first.
std::int64_t count_cell(const PeerListing& peer, PeerColumn column) {
    return column == PeerColumn::hits ? peer.hit_count : peer.reconnect_count;
}

// The NETWORK column sorts a known network by its number.
std::optional<std::int64_t> network_number(const ListedPeer& peer, PeerColumn column) {
    // A local address, an unknown location or a number of 0 gives nothing, and the column then
    // sorts by its shown text.
    if (column != PeerColumn::network || !peer.location || peer.location->local ||
        peer.location->asn == 0) {
        return std::nullopt;
    }
    return peer.location->asn;
}

// Both directions together; nothing for a peer without counted traffic.
std::optional<std::int64_t> traffic_total(const PeerListing& peer) {
    if (!peer.traffic) {
        return std::nullopt;
    }
    return total_bytes(*peer.traffic);
}

}  // namespace

std::string_view flag_text(bool flag) {
    return flag ? "True" : "False";
}

std::string peer_cell(const ListedPeer& peer, PeerColumn column) {
    if (column == PeerColumn::country) {
        return country_text(peer.location.get());
    }
    if (column == PeerColumn::network) {
        return network_text(peer.location.get());
    }
    if (column == PeerColumn::traffic) {
        const std::optional<std::int64_t> total = traffic_total(peer.listing);
        // A counted total of 0 still shows as a size; only a peer without counted traffic has an
        // empty cell.
        return total ? size_text(*total) : std::string();
    }
    if (const std::optional<std::string_view> text = text_cell(peer.listing, column)) {
        return std::string(*text);
    }
    return std::to_string(count_cell(peer.listing, column));
}

CellKey peer_sort_key(const ListedPeer& peer, PeerColumn column) {
    if (column == PeerColumn::ip) {
        return CellKey::of_bytes(address_sort_bytes(peer.listing.ip));
    }
    // A network numbered 64500 is keyed by that number, not by its shown text, so 9000 comes
    // before 64500, which as texts would be the other way round.
    if (const std::optional<std::int64_t> asn = network_number(peer, column)) {
        return CellKey::of_number(*asn);
    }
    if (column == PeerColumn::traffic) {
        const std::optional<std::int64_t> total = traffic_total(peer.listing);
        // The empty cell keeps a peer without counted traffic apart from one whose total is 0.
        return total ? CellKey::of_number(*total) : CellKey::of_cell("");
    }
    // A network gets here only when it has no usable number.
    if (column == PeerColumn::country || column == PeerColumn::network) {
        return CellKey::of_cell(peer_cell(peer, column));
    }
    if (const std::optional<std::string_view> text = text_cell(peer.listing, column)) {
        return CellKey::of_cell(*text);
    }
    return CellKey::of_number(count_cell(peer.listing, column));
}

// Must stay in step with peer_sort_key, branch for branch: a column keyed differently here would
// be ordered one way for many rows and another for a single one.
void add_peer_sort_key(SortKeys& keys, const ListedPeer& peer, PeerColumn column) {
    if (column == PeerColumn::ip) {
        keys.add_bytes(address_sort_bytes(peer.listing.ip));
    } else if (const std::optional<std::int64_t> asn = network_number(peer, column)) {
        keys.add_number(*asn);
    } else if (column == PeerColumn::traffic) {
        if (const std::optional<std::int64_t> total = traffic_total(peer.listing)) {
            keys.add_number(*total);
        } else {
            keys.add_cell("");
        }
    } else if (column == PeerColumn::country || column == PeerColumn::network) {
        keys.add_cell(peer_cell(peer, column));
    } else if (const std::optional<std::string_view> text = text_cell(peer.listing, column)) {
        keys.add_cell(*text);
    } else {
        keys.add_number(count_cell(peer.listing, column));
    }
}

}  // namespace ondrel
