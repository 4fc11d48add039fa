/*
 * Turns one column of a listed peer into the text to show or the key to sort by. Both ask
 * text_cell first, and only when it gives nothing does count_cell supply a number. Sorting by
 * address is the exception and is settled before that. The two sort functions choose the kind of
 * key by the same tests, and must go on doing so for both to give one order.
 */
#include "app/peer_columns.hpp"

#include "app/address_order.hpp"

#include <cstdint>
#include <optional>

namespace ondrel {

namespace {

// The cell of a column that shows a text of the listing; BLOCKED shows "True"
// or "False". Nothing for the two count columns.
std::optional<std::string_view> text_cell(const PeerListing& peer, PeerColumn column) {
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
            break;
    }
    return std::nullopt;
}

// Takes every column but hits for the reconnects, so it is to be asked only once text_cell has
// given nothing.
std::int64_t count_cell(const PeerListing& peer, PeerColumn column) {
    return column == PeerColumn::hits ? peer.hit_count : peer.reconnect_count;
}

}  // namespace

std::string_view flag_text(bool flag) {
    return flag ? "True" : "False";
}

std::string peer_cell(const PeerListing& peer, PeerColumn column) {
    // An empty text still counts as a text: a peer without a name gives an empty cell, not a
    // number.
    if (const std::optional<std::string_view> text = text_cell(peer, column)) {
        return std::string(*text);
    }
    return std::to_string(count_cell(peer, column));
}

CellKey peer_sort_key(const PeerListing& peer, PeerColumn column) {
    if (column == PeerColumn::ip) {
        return CellKey::of_bytes(address_sort_bytes(peer.ip));
    }
    if (const std::optional<std::string_view> text = text_cell(peer, column)) {
        return CellKey::of_cell(*text);
    }
    return CellKey::of_number(count_cell(peer, column));
}

void add_peer_sort_key(SortKeys& keys, const PeerListing& peer, PeerColumn column) {
    if (column == PeerColumn::ip) {
        keys.add_bytes(address_sort_bytes(peer.ip));
    } else if (const std::optional<std::string_view> text = text_cell(peer, column)) {
        keys.add_cell(*text);
    } else {
        keys.add_number(count_cell(peer, column));
    }
}

}  // namespace ondrel
