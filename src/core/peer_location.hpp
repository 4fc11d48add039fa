#pragma once
// Where a peer address sits: its country and the network (autonomous system)
// that announces it, as the offline location database tells.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ondrel {

struct PeerLocation {
    // A loopback, private, link-local or multicast address: it is on this
    // machine or its own network, and never looked up.
    bool local = false;
    std::string country_code;  // "DE"; "" when the database names none
    std::string country_name;  // "Germany"
    std::uint32_t asn = 0;     // 0 when the database names none
    std::string as_name;       // "Hetzner Online GmbH"

    bool operator==(const PeerLocation&) const = default;
};
// Null while an address has not been looked up, or when the database knows
// nothing of it. Locations are shared: many addresses of one network hold the
// same one.
using PeerLocationPtr = std::shared_ptr<const PeerLocation>;

// What the window shows for a location, "—" for none.
// "DE (Germany)", "DE" without a name, "local".
std::string country_text(const PeerLocation* location);
// The same for a country's code and name: "—" without a code.
std::string country_text(std::string_view code, std::string_view name);
// "AS24940 Hetzner Online GmbH", "AS24940" without a name, "local".
std::string network_text(const PeerLocation* location);

}  // namespace ondrel
