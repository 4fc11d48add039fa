#pragma once
// The rows the peer table shows, followed one change at a time: a cycle that
// changes 2,000 peers of 10^5 costs the table in proportion to the 2,000.
//
// The rows are the listed peers that pass the filter, in the table's own
// order (blocked peers first, then the higher hit count, then the later last
// sighting, then document order), or sorted by one column with ties in that
// order. After each change they are exactly what a rebuild gives.

#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

#include "app/peer_columns.hpp"
#include "app/peer_filter.hpp"
#include "app/peers_index.hpp"

namespace ondrel {

// A click on a heading: the column and its direction.
struct PeerSort {
    PeerColumn column = PeerColumn::ip;
    bool descending = false;
};

class ShownPeers {
  public:
    // Every row anew from every listed peer. With `cancelled`, gives up
    // (false) soon after it is raised, as a search that a newer key made
    // useless; the rows are then unusable until the next rebuild.
    bool rebuild(PeerFilter filter, std::optional<PeerSort> sort, std::vector<IndexedPeer> all,
                 const std::atomic<bool>* cancelled = nullptr);
    // The same rows in another order: a column's, or the table's own.
    void sort_by(std::optional<PeerSort> sort);
    // Changed peers in their places; a peer that no longer passes, or is no
    // longer listed, goes.
    void apply(const std::vector<IndexedPeer>& changes);

    const std::vector<IndexedPeer>& rows() const { return sort_ ? sorted_rows_ : table_rows_; }
    const PeerFilter& filter() const { return filter_; }
    const std::optional<PeerSort>& sort() const { return sort_; }

  private:
    // Whether `a` comes before `b` in the rows' order.
    bool _before(const IndexedPeer& a, const IndexedPeer& b) const;

    PeerFilter filter_;
    std::optional<PeerSort> sort_;
    // The rows in the table's own order, and in the column's when sorted:
    // a column sort breaks its ties by the first, which is kept so that a
    // heading click need not put the rows in the table's order first.
    std::vector<IndexedPeer> table_rows_;
    std::vector<IndexedPeer> sorted_rows_;
    // By position: whether the peer changed; kept to spare an allocation per change.
    std::vector<bool> changed_;
};

}  // namespace ondrel
