/*
 * Ranks peers in one pass: rows that do not qualify are dropped, the rest are copied into small
 * totals, and only those copies are sorted and cut to the limit.
 */
#include "app/traffic_ranking.hpp"

#include <algorithm>
#include <optional>

#include "core/traffic.hpp"

namespace ondrel {

std::int64_t PeerTrafficTotal::total() const {
    return total_bytes({bytes_in, bytes_out});
}

std::vector<PeerTrafficTotal> top_peers_by_traffic(
    const std::vector<IndexedPeer>& peers, std::chrono::sys_time<std::chrono::microseconds> since,
    std::size_t limit) {
    std::vector<PeerTrafficTotal> ranked;
    for (const IndexedPeer& row : peers) {
        if (!row.peer || !row.peer->listing.traffic) {
            continue;
        }
        const PeerListing& listing = row.peer->listing;
        const PeerTrafficTotal peer{listing.ip, listing.traffic->bytes_in,
                                    listing.traffic->bytes_out};
        if (peer.total() <= 0) {
            continue;
        }
        // Parsed only for peers that moved bytes. A sighting exactly at `since` still counts.
        const std::optional<ParsedTime> seen = parse_iso(listing.last_seen);
        if (!seen || seen->instant < since) {
            continue;
        }
        ranked.push_back(peer);
    }
    const auto more = [](const PeerTrafficTotal& a, const PeerTrafficTotal& b) {
        return a.total() != b.total() ? a.total() > b.total() : a.ip < b.ip;
    };
    // partial_sort needs `limit` to lie within the range, hence the test. With 5 peers and a limit
    // of 3, only the first three places are put in order and the rest dropped.
    if (ranked.size() > limit) {
        std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(limit),
                          ranked.end(), more);
        ranked.resize(limit);
    } else {
        std::sort(ranked.begin(), ranked.end(), more);
    }
    return ranked;
}

}  // namespace ondrel
