#pragma once
// Every stored peer as the peer table lists it, read once from the store's
// peers and again only when that peer changes, so that the table follows
// 10^5 peers in proportion to what a cycle changed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/changed_positions.hpp"
#include "app/peer_locations.hpp"
#include "core/records.hpp"
#include "store/compact_lists.hpp"
#include "store/peer_entries.hpp"

namespace ondrel {

// A listed peer never changes: a change puts a new one in its place, so that
// a copy of the pointers handed to the window stays as it was.
struct ListedPeer {
    PeerListing listing;
    // Where the peer is, as far as it was known when the peer was read.
    PeerLocationPtr location;
    // The searched fields joined by blanks, lower-cased (see
    // append_peer_search_text), then those of the location: held at its
    // size, as 10^6 peers each keep one.
    OwnedText search_text;
};
using ListedPeerPtr = std::shared_ptr<const ListedPeer>;

// A peer with its place among the stored peers: the id of its entry, which
// never changes once given, and ids follow the order of the peers' file.
struct IndexedPeer {
    std::size_t position = 0;
    // Null in a change: the entry is no longer a peer (no object).
    ListedPeerPtr peer;
};

class PeersIndex {
  public:
    // The locations the listed peers take from, as far as they are known
    // when a peer is read; none by default.
    void set_locations(const PeerLocations* locations) { locations_ = locations; }
    // Every entry anew, leaving no change to take.
    void rebuild(const PeerTable& peers);
    // Reads the entries of these addresses again. A new address is taken at
    // its id, which adds a peer last.
    void update(const PeerTable& peers, const std::vector<std::string>& addresses);
    // Drops the peers whose entries had these ids and were removed.
    void remove(const std::vector<std::uint64_t>& ids);

    // The listed peers in the order of the store's peers.
    std::vector<IndexedPeer> all() const;
    // How many places there are, listed or not: the size of all() at most.
    std::size_t size() const { return peers_.size(); }
    // The positions changed since the last call, each once, with their peers
    // as they are now.
    std::vector<IndexedPeer> take_changes();

  private:
    // Lists the entry at this position anew; a null entry is no peer (gone,
    // or no object).
    void _read(const PeerEntry* entry, std::string_view address, std::size_t position);

    // By position; null for an entry that is no object, or none.
    std::vector<ListedPeerPtr> peers_;
    const PeerLocations* locations_ = nullptr;
    ChangedPositions changed_;
    // Where a search text is put together; kept to spare an allocation per peer.
    std::string search_text_;
};

}  // namespace ondrel
