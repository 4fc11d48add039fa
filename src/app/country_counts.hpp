#pragma once
// How many distinct peers each country had over a span, for the Activity
// window's "Peers by country".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/peers_index.hpp"

namespace ondrel {

struct CountryPeers {
    std::string country_code;
    std::string country_name;
    std::int64_t peers = 0;

    bool operator==(const CountryPeers&) const = default;
};

// The countries of the peers last seen at `since` or later, by the number
// of those peers, most first (ties by country code), at most `limit`. Local
// peers, peers of no known country and peers whose last sighting does not
// read as a time are not counted.
std::vector<CountryPeers> count_peers_by_country(
    const std::vector<IndexedPeer>& peers, std::chrono::sys_time<std::chrono::microseconds> since,
    std::size_t limit);

// Whether the span had peers, all of them at local addresses (loopback,
// private, link-local ...), which have no country: why "Peers by country"
// can be empty.
bool span_peers_all_local(const std::vector<IndexedPeer>& peers,
                          std::chrono::sys_time<std::chrono::microseconds> since);

}  // namespace ondrel
