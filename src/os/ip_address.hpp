#pragma once
// Addresses as the socket-table tools print them, read into one form: IPv6
// bytes in network order, IPv4 addresses in their mapped form
// (::ffff:a.b.c.d), so that an IPv4 peer matches whichever kind of socket
// serves it.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace ondrel {

using IpAddress = std::array<unsigned char, 16>;

IpAddress mapped_ipv4(const unsigned char* ipv4);

// "192.168.1.20", "::1", "[::1]", "fe80::1%eth0", "::ffff:1.2.3.4", or "*"
// for any address; nothing for text that is no address.
std::optional<IpAddress> ip_address_from_text(std::string_view text);

// "::" or "0.0.0.0": the address of a socket bound to none.
bool is_unspecified(const IpAddress& address);
// 127.0.0.0/8 or ::1.
bool is_loopback(const IpAddress& address);

// The addresses of this machine's interfaces, as the kernel lists them now;
// empty when they cannot be read.
std::vector<IpAddress> machine_addresses();

}  // namespace ondrel
