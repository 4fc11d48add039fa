#pragma once
// The order of addresses as a user reads them: by their numeric value, not
// as text, so that 198.51.100.7 comes before 198.51.100.77 and
// 198.51.100.20 after 198.51.100.3; IPv4 addresses before IPv6 ones, and
// text that is no address after both.

#include <cstdint>
#include <string>
#include <string_view>

namespace ondrel {

// A key whose bytes order as the address and then the port: a kind byte,
// the 16 address bytes and three bytes of the port, or for text that is no
// address the kind byte and the lower-cased text. Give no port (-1) to order
// by the address alone.
std::string address_sort_bytes(std::string_view ip, std::int64_t port = -1);

}  // namespace ondrel
