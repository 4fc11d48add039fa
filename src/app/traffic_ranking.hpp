#pragma once
// The peers that moved the most bytes, for the Activity window's "Top peers
// by traffic".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/peers_index.hpp"

namespace ondrel {

struct PeerTrafficTotal {
    std::string ip;
    std::int64_t bytes_in = 0;
    std::int64_t bytes_out = 0;

    std::int64_t total() const;
    bool operator==(const PeerTrafficTotal&) const = default;
};

// The peers last seen at `since` or later, by the bytes their connections
// moved in both directions together (their stored totals: a peer's bytes are
// kept over all time, not minute by minute), most first, ties by address, at
// most `limit`. Peers without counted traffic, or with none moved, are left
// out, as are those whose last sighting does not read as a time.
std::vector<PeerTrafficTotal> top_peers_by_traffic(
    const std::vector<IndexedPeer>& peers, std::chrono::sys_time<std::chrono::microseconds> since,
    std::size_t limit);

}  // namespace ondrel
