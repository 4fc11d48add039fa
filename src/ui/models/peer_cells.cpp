#include "ui/models/peer_cells.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/sort_keys.hpp"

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

std::string flag_text(bool flag) {
    return flag ? "True" : "False";
}

}  // namespace

const std::string& PeerRow::cell(PeerColumn column) const {
    switch (column) {
        case PeerColumn::ip:
            return ip;
        case PeerColumn::name:
            return name;
        case PeerColumn::hits:
            return hits;
        case PeerColumn::reconnects:
            return reconnects;
        case PeerColumn::process:
            return process;
        case PeerColumn::action:
            return action;
        case PeerColumn::blocked:
            return blocked;
        case PeerColumn::last_seen:
            break;
    }
    return last_seen;
}

PeerRow peer_row(PeerListing&& peer) {
    return PeerRow{
        std::move(peer.ip),
        std::move(peer.resolved_name),
        std::to_string(peer.hit_count),
        std::to_string(peer.reconnect_count),
        std::move(peer.first_processes),
        std::move(peer.action),
        flag_text(peer.blocked),
        std::move(peer.last_seen),
    };
}

std::vector<std::size_t> peer_sorted_order(const std::vector<PeerRow>& rows, PeerColumn column,
                                           bool descending) {
    SortKeys keys(rows.size());
    for (const PeerRow& row : rows) {
        keys.add_cell(row.cell(column));
    }
    return keys.stable_order(descending);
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
        flag_text(peer.blocked),
        joined(peer.processes),
        joined(peer.states),
        joined(peer.classifications),
        joined(peer.local_ports),
        joined(peer.remote_ports),
        peer.notes,
    };
}

}  // namespace ondrel
