#pragma once
// What the peer table and the Policies and Blocklist windows list, read from
// the store's documents. The files may be edited by hand, so a document or
// member of the wrong kind gives fewer rows, never an error.

#include <boost/json/value.hpp>

#include <string>
#include <vector>

#include "app/peer_filter.hpp"
#include "core/records.hpp"

namespace ondrel {

// The peers of the peers document that pass the filter, in the peer table's
// order: blocked peers first, then the higher hit count, then the later last
// sighting; peers equal in all three keep the document's order. An entry that
// is no object is left out.
std::vector<PeerListing> peers_in_table_order(const boost::json::value& peers,
                                              const PeerFilter& filter = {});

struct PolicyRow {
    std::string ip;
    std::string action;
};

// The per-peer actions of the policies document, sorted by address as text
// (character code order, so "198.51.100.20" before "198.51.100.3"). An action
// that is no text shows in its JSON form.
std::vector<PolicyRow> policy_rows(const boost::json::value& policies);

// The blocked addresses of the blocklist document, sorted the same way. A
// member that is no text shows in its JSON form.
std::vector<std::string> blocklist_rows(const boost::json::value& blocklist);

}  // namespace ondrel
