#pragma once
// The columns of the peer table: what each shows of a listed peer and what a
// click on its heading sorts by. They live below the window because the rows
// the table shows are kept in a column's order there (see ShownPeers).

#include <string>
#include <string_view>

#include "app/peers_index.hpp"
#include "core/records.hpp"
#include "core/sort_keys.hpp"

namespace ondrel {

// The 10 columns of the peer table, in display order. The last two, where the
// peer is, are hidden until the user shows them.
enum class PeerColumn {
    ip,
    name,
    hits,
    reconnects,
    process,
    action,
    blocked,
    last_seen,
    country,
    network,
    traffic,  // bytes in and out together, where traffic was counted
};

// The text the peer table shows for `peer` in `column`.
std::string peer_cell(const ListedPeer& peer, PeerColumn column);

// What a click on the heading of `column` sorts `peer` by, as the connection
// table sorts: addresses by their numeric value, whole numbers by value and
// before any text, other texts by their lower case; networks by their number,
// before "local" and "—". The second form adds it to keys taken for many rows.
CellKey peer_sort_key(const ListedPeer& peer, PeerColumn column);
void add_peer_sort_key(SortKeys& keys, const ListedPeer& peer, PeerColumn column);

// "True" or "False", as the BLOCKED column and the details window show a flag.
std::string_view flag_text(bool flag);

}  // namespace ondrel
