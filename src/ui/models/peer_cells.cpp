#include "ui/models/peer_cells.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ondrel {

namespace {

// The first `limit` members of a list joined by ", ".
template <typename Item>
std::string joined(const std::vector<Item>& items,
                   std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    std::string text;
    const std::size_t count = std::min(limit, items.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ", ";
        }
        if constexpr (std::is_same_v<Item, std::string>) {
            text += items[i];
        } else {
            text += std::to_string(items[i]);
        }
    }
    return text;
}

std::string_view flag_text(bool flag) {
    return flag ? "True" : "False";
}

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

std::int64_t count_cell(const PeerListing& peer, PeerColumn column) {
    return column == PeerColumn::hits ? peer.hit_count : peer.reconnect_count;
}

}  // namespace

std::string peer_cell(const PeerListing& peer, PeerColumn column) {
    if (const std::optional<std::string_view> text = text_cell(peer, column)) {
        return std::string(*text);
    }
    return std::to_string(count_cell(peer, column));
}

CellKey peer_sort_key(const PeerListing& peer, PeerColumn column) {
    if (const std::optional<std::string_view> text = text_cell(peer, column)) {
        return CellKey::of_cell(*text);
    }
    return CellKey::of_number(count_cell(peer, column));
}

void add_peer_sort_key(SortKeys& keys, const PeerListing& peer, PeerColumn column) {
    if (const std::optional<std::string_view> text = text_cell(peer, column)) {
        keys.add_cell(*text);
    } else {
        keys.add_number(count_cell(peer, column));
    }
}

PeerDetails peer_details(const PeerRecord& peer) {
    return PeerDetails{
        peer.ip,
        peer.resolved_name,
        peer.first_seen,
        peer.last_seen,
        std::to_string(peer.hit_count),
        std::to_string(peer.reconnect_count),
        peer.action,
        std::string(flag_text(peer.blocked)),
        joined(peer.processes),
        joined(peer.states),
        joined(peer.classifications),
        joined(peer.local_ports),
        joined(peer.remote_ports),
        peer.notes,
    };
}

}  // namespace ondrel
