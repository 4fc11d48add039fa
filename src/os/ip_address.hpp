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
// An address that only means something on this machine or its own network,
// and so has no place in the world: unspecified, loopback, private (10/8,
// 172.16/12, 192.168/16, fc00::/7), shared (100.64/10), link-local
// (169.254/16, fe80::/10), "this network" (0/8), multicast and above (224/4
// to 255/8, ff00::/8).
bool is_local_address(const IpAddress& address);

// The addresses of this machine's interfaces, as the kernel lists them now;
// empty when they cannot be read.
std::vector<IpAddress> machine_addresses();

}  // namespace ondrel
