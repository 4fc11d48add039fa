// The peer table's TRAFFIC column: both directions as one size, sorted by the
// number of bytes, with the peers without counted traffic after all others.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/peer_columns.hpp"
#include "app/peers_index.hpp"
#include "core/sort_keys.hpp"

namespace ondrel::testing {
namespace {

ListedPeer with_traffic(std::optional<ByteCounts> traffic) {
    ListedPeer peer;
    peer.listing.ip = "198.51.100.7";
    peer.listing.traffic = traffic;
    return peer;
}

TEST(PeerTrafficColumn, ShowsTheSumAndSortsByItsNumber) {
    // In ascending order of the column, with each one's cell.
    const struct {
        std::optional<ByteCounts> traffic;
        const char* cell;
    } ordered[] = {
        {ByteCounts{900, 99}, "999 B"},
        {ByteCounts{4000, 1000}, "5.0 kB"},
        {ByteCounts{1'000'000, 200'000}, "1.2 MB"},
        {std::nullopt, ""},
    };
    for (std::size_t i = 0; i < std::size(ordered); ++i) {
        const ListedPeer peer = with_traffic(ordered[i].traffic);
        EXPECT_EQ(peer_cell(peer, PeerColumn::traffic), ordered[i].cell);
        if (i > 0) {
            EXPECT_LT(
                compare(peer_sort_key(with_traffic(ordered[i - 1].traffic), PeerColumn::traffic),
                        peer_sort_key(peer, PeerColumn::traffic)),
                0)
                << ordered[i - 1].cell << " before " << ordered[i].cell;
        }
    }
}

}  // namespace
}  // namespace ondrel::testing
