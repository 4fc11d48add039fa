#pragma once
// What the peer table and the peer details window show of the stored peer
// entries, kept free of Qt so that it can be tested and measured on its own.

#include <boost/json/value.hpp>

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/table_columns.hpp"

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
    std::string process;
    std::string action;
    std::string blocked;
    std::string last_seen;

    const std::string& cell(PeerColumn column) const;
};

// The rows of the peer table from the store's peers document: blocked peers
// first, then the higher hit count, then the later last sighting; peers equal
// in all three keep the document's order. The caller holds the store lock.
//
// The document normally holds peer records as this program writes them. A
// hand-edited file may hold anything, so every field is read leniently: an
// entry that is no object is left out, a field of the wrong kind reads as its
// JSON text (or 0 for the counts, false for the flag), and a list member that
// is no text shows in its JSON form.
std::vector<PeerRow> peer_rows(const boost::json::value& peers);

// Everything the details window shows of one peer.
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
// The stored peer of that address, or nothing when the document holds no
// object under it. The caller holds the store lock.
std::optional<PeerDetails> peer_details(const boost::json::value& peers, std::string_view ip);

}  // namespace ondrel
