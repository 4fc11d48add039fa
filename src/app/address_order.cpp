/*
 * Builds the sort key from one parse of the text: whether it parsed, and whether the bytes carry
 * the IPv4-mapped prefix, picks the leading kind byte, which settles the group before anything
 * after it is compared. The port follows high byte first, so its byte order is its numeric order.
 */
#include "app/address_order.hpp"

#include <algorithm>
#include <optional>

#include "core/utf8.hpp"
#include "os/ip_address.hpp"

namespace ondrel {

namespace {

enum Kind : char { IPV4 = 0, IPV6 = 1, OTHER = 2 };

bool is_mapped_ipv4(const IpAddress& address) {
    return std::all_of(address.begin(), address.begin() + 10,
                       [](unsigned char b) { return b == 0; }) &&
           address[10] == 0xff && address[11] == 0xff;
}

}  // namespace

std::string address_sort_bytes(std::string_view ip, std::int64_t port) {
    std::string key;
    const std::optional<IpAddress> address = ip_address_from_text(ip);
    if (!address) {
        key += static_cast<char>(OTHER);
        key += lower_text(ip);
        // The text's end comes before any further byte, so "a" sorts before "ab".
        key += '\0';
    } else {
        key += static_cast<char>(is_mapped_ipv4(*address) ? IPV4 : IPV6);
        key.append(reinterpret_cast<const char*>(address->data()), address->size());
    }
    if (port >= 0) {
        // The clamp lets a port too large for three bytes sort last instead of wrapping; 443
        // becomes 00 01 bb.
        const auto value = static_cast<std::uint32_t>(std::min<std::int64_t>(port, 0xffffff));
        key += static_cast<char>((value >> 16) & 0xff);
        key += static_cast<char>((value >> 8) & 0xff);
        key += static_cast<char>(value & 0xff);
    }
    return key;
}

}  // namespace ondrel
