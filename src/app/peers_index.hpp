#pragma once
// Every stored peer as the peer table lists it, read once from the peers
// document and again only when that peer changes, so that the table follows
// 10^5 peers in proportion to what a cycle changed.

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/changed_positions.hpp"
#include "core/records.hpp"

namespace ondrel {

// A listed peer never changes: a change puts a new one in its place, so that
// a copy of the pointers handed to the window stays as it was.
struct ListedPeer {
    PeerListing listing;
    // The searched fields joined by blanks, lower-cased (see append_peer_search_text).
    std::string search_text;
};
using ListedPeerPtr = std::shared_ptr<const ListedPeer>;

// A peer with its place in the peers document, which never changes once given.
struct IndexedPeer {
    std::size_t position = 0;
    // Null in a change: the entry is no longer a peer (no object).
    ListedPeerPtr peer;
};

class PeersIndex {
  public:
    // Every entry of the document anew, leaving no change to take; a document
    // that is no object lists none.
    void rebuild(const boost::json::value& peers);
    // Reads the entries of these addresses again. A new address is taken at
    // its place in the document, which adds a peer last.
    void update(const boost::json::value& peers, const std::vector<std::string>& addresses);

    // The listed peers in document order.
    std::vector<IndexedPeer> all() const;
    // The positions changed since the last call, each once, with their peers
    // as they are now.
    std::vector<IndexedPeer> take_changes();

  private:
    void _read(const boost::json::value& entry, std::string_view address, std::size_t position);

    // By position in the document; null for an entry that is no object.
    std::vector<ListedPeerPtr> peers_;
    ChangedPositions changed_;
};

}  // namespace ondrel
