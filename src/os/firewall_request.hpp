#pragma once
// The line language spoken to ondrel-firewall, the helper that keeps the
// firewall table of blocked peers. One command per line, words separated by
// one blank:
//
//   sync ADDR...   the table holds exactly these addresses (none: empty)
//   add ADDR       one more blocked address
//   remove ADDR    one address less
//   destroy ADDR   close the kernel's TCP sockets whose peer is ADDR
//   clear          delete the table
//
// The helper runs as root, so it reads nothing it has not checked: an address
// is one IPv4 address in dotted decimal or one IPv6 address, never a name, a
// range, a prefix or a scope, and a line holds a bounded number of them. The
// helper answers each command with one line: "ok", "ok N" (sockets closed),
// "refused WHY", "unsupported WHY" or "failed WHY".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "os/ip_address.hpp"

namespace ondrel {

// The most addresses one "sync" may carry, and so the largest blocklist the
// firewall can enforce.
constexpr std::size_t FIREWALL_SYNC_MAX = 1'000'000;
// The longest line the helper reads: a full "sync" of the longest addresses.
constexpr std::size_t FIREWALL_LINE_MAX = 8 + FIREWALL_SYNC_MAX * 40;

enum class FirewallVerb { sync, add, remove, destroy, clear };

// One blocked address, kept in its family's set. A mapped IPv4 address
// (::ffff:a.b.c.d) is an IPv4 address.
struct FirewallAddress {
    bool ipv4 = true;
    IpAddress bytes{};  // IPv4 in its mapped form

    auto operator<=>(const FirewallAddress&) const = default;
};

struct FirewallCommand {
    FirewallVerb verb = FirewallVerb::clear;
    std::vector<FirewallAddress> addresses;
};

// The command of one line (without its line end), or why it is refused.
std::variant<FirewallCommand, std::string> parse_firewall_command(std::string_view line);

// One address as the language accepts it, or nothing.
std::optional<FirewallAddress> parse_firewall_address(std::string_view text);

// "203.0.113.7" or "2001:db8::7": the kernel's own spelling, which is what
// every command is built from, never the text that came in.
std::string firewall_address_text(const FirewallAddress& address);

// The line that asks for `verb` on `addresses` (exactly one for add, remove
// and destroy), with its line end.
std::string firewall_command_line(FirewallVerb verb, const std::vector<std::string>& addresses);

}  // namespace ondrel
