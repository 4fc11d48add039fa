/*
 * Turns the peers index into a ranking of countries, and tells whether a span held peers at local
 * addresses alone. Both functions make one pass over the rows, keep no state and share one time
 * test: last_seen must parse and be no earlier than `since`. They judge locality differently: the
 * count goes by the stored location, the other parses the address itself.
 */
#include "app/country_counts.hpp"

#include "os/ip_address.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <optional>

namespace ondrel {

std::vector<CountryPeers> count_peers_by_country(
    const std::vector<IndexedPeer>& peers, std::chrono::sys_time<std::chrono::microseconds> since,
    std::size_t limit) {
    boost::unordered_flat_map<std::string, CountryPeers> by_code;
    for (const IndexedPeer& row : peers) {
        const PeerLocation* location = row.peer ? row.peer->location.get() : nullptr;
        if (location == nullptr || location->local || location->country_code.empty()) {
            continue;
        }
        const std::optional<ParsedTime> seen = parse_iso(row.peer->listing.last_seen);
        if (!seen || seen->instant < since) {
            continue;
        }
        // operator[] creates the entry with peers 0, so zero marks the first peer of a country,
        // whose code and name are then kept.
        CountryPeers& country = by_code[location->country_code];
        if (country.peers == 0) {
            country.country_code = location->country_code;
            country.country_name = location->country_name;
        }
        ++country.peers;
    }
    std::vector<CountryPeers> counted;
    counted.reserve(by_code.size());
    for (auto& [code, country] : by_code) {
        counted.push_back(std::move(country));
    }
    // The hash map yields its entries in no fixed order, so ties need the code: DE 3, FR 5, AT 3
    // becomes FR, AT, DE.
    std::sort(counted.begin(), counted.end(), [](const CountryPeers& a, const CountryPeers& b) {
        return a.peers != b.peers ? a.peers > b.peers : a.country_code < b.country_code;
    });
    if (counted.size() > limit) {
        counted.resize(limit);
    }
    return counted;
}

bool span_peers_all_local(const std::vector<IndexedPeer>& peers,
                          std::chrono::sys_time<std::chrono::microseconds> since) {
    bool any = false;
    for (const IndexedPeer& row : peers) {
        if (!row.peer) {
            continue;
        }
        const std::optional<ParsedTime> seen = parse_iso(row.peer->listing.last_seen);
        if (!seen || seen->instant < since) {
            continue;
        }
        const std::optional<IpAddress> address = ip_address_from_text(row.peer->listing.ip);
        // An address that does not parse counts as not local, so one such peer settles the answer.
        if (!address || !is_local_address(*address)) {
            return false;
        }
        any = true;
    }
    return any;
}

}  // namespace ondrel
