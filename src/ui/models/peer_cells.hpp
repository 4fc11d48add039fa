#pragma once
// What the peer table and the peer details window show of a stored peer, kept
// free of Qt so that it can be tested and measured on its own.

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "core/sort_keys.hpp"
#include "ui/models/table_columns.hpp"

namespace ondrel {

// The 8 columns of the peer table, in display order.
enum class PeerColumn { ip, name, hits, reconnects, process, action, blocked, last_seen };
// Identifiers, headings and widths are in PEER_COLUMNS, in this order.
inline constexpr std::size_t PEER_COLUMN_COUNT = std::size(PEER_COLUMNS);
static_assert(static_cast<std::size_t>(PeerColumn::last_seen) + 1 == PEER_COLUMN_COUNT);

// The text the peer table shows for `peer` in `column`.
std::string peer_cell(const PeerListing& peer, PeerColumn column);

// What a click on the heading of `column` sorts `peer` by, as the connection
// table sorts: whole numbers by value and before any text, other texts by
// their lower case. The second form adds it to keys taken for many rows.
CellKey peer_sort_key(const PeerListing& peer, PeerColumn column);
void add_peer_sort_key(SortKeys& keys, const PeerListing& peer, PeerColumn column);

// Everything the details window shows of one peer; lists are joined by ", ".
struct PeerDetails {
    std::string ip;
    std::string resolved_name;
    std::string first_seen;
    std::string last_seen;
    std::string hit_count;
    std::string reconnect_count;
    std::string action;
    std::string blocked;
    std::string processes;
    std::string states;
    std::string classifications;
    std::string local_ports;
    std::string remote_ports;
    std::string notes;
};
PeerDetails peer_details(const PeerRecord& peer);

}  // namespace ondrel
