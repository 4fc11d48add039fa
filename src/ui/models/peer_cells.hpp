#pragma once
// The peer table's columns as the window lays them out, and what the peer
// details window shows of a stored peer, kept free of Qt so that it can be
// tested and measured on its own. What each column shows is in
// app/peer_columns.hpp.

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "app/peer_columns.hpp"
#include "core/records.hpp"
#include "ui/models/table_columns.hpp"

namespace ondrel {

// Identifiers, headings and widths are in PEER_COLUMNS, in the order of PeerColumn.
inline constexpr std::size_t PEER_COLUMN_COUNT = std::size(PEER_COLUMNS);
static_assert(static_cast<std::size_t>(PeerColumn::traffic) + 1 == PEER_COLUMN_COUNT);

// The columns of where a peer is and of its traffic: hidden until the user
// shows them from the context menu of the table's heading.
inline constexpr PeerColumn OPTIONAL_PEER_COLUMNS[] = {PeerColumn::country, PeerColumn::network,
                                                       PeerColumn::traffic};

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
    std::string country;
    std::string network;
    // Sizes, "" for a peer without counted traffic.
    std::string bytes_in;
    std::string bytes_out;
    // The router's own sessions with the peer, from its console; "\u2014"
    // for none.
    std::string router = "\u2014";
    std::string processes;
    std::string states;
    std::string classifications;
    std::string local_ports;
    std::string remote_ports;
    std::string notes;
};
// `location`: where the peer is, null when that is not known.
PeerDetails peer_details(const PeerRecord& peer, const PeerLocation* location);

}  // namespace ondrel
