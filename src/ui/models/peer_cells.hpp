#pragma once
// What the peer table and the peer details window show of a stored peer, kept
// free of Qt so that it can be tested and measured on its own.

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "ui/models/table_columns.hpp"

namespace ondrel {

// The 8 columns of the peer table, in display order.
enum class PeerColumn { ip, name, hits, reconnects, process, action, blocked, last_seen };
// Identifiers, headings and widths are in PEER_COLUMNS, in this order.
inline constexpr std::size_t PEER_COLUMN_COUNT = std::size(PEER_COLUMNS);
static_assert(static_cast<std::size_t>(PeerColumn::last_seen) + 1 == PEER_COLUMN_COUNT);

// One row of the peer table as the cells show it.
struct PeerRow {
    std::string ip;
    std::string name;
    std::string hits;
    std::string reconnects;
    std::string process;  // the first two processes
    std::string action;
    std::string blocked;  // "True" or "False"
    std::string last_seen;

    const std::string& cell(PeerColumn column) const;
};
PeerRow peer_row(PeerListing&& peer);

// The new order of `rows` sorted by `column`, as the connection table sorts:
// entry i is the position of the row that goes to place i; whole numbers
// compare by value and before any text, other texts by their lower case;
// stable in both directions.
std::vector<std::size_t> peer_sorted_order(const std::vector<PeerRow>& rows, PeerColumn column,
                                           bool descending);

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
