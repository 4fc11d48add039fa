#pragma once
// Reading i2pd's web console: the sessions its transports page lists and the
// figures of its main page. The pages are parsed by libxml2's HTML parser;
// only the text of the elements i2pd writes is read here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// Pages longer than this are refused unparsed: i2pd's are a few kB, and one
// with 10^4 sessions is well under a megabyte.
inline constexpr std::size_t MAX_CONSOLE_PAGE_BYTES = 4 * 1024 * 1024;

// One established session, as the transports page lists it.
struct ConsoleSession {
    std::string transport;  // "NTCP2" or "SSU2"
    // The start of the peer router's identity hash, as i2pd abbreviates it.
    std::string peer_hash;
    std::string address;  // IPv4 or IPv6, without brackets
    std::int64_t port = 0;
    bool outgoing = false;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0;

    bool operator==(const ConsoleSession&) const = default;
};

// The sessions of `?page=transports`, in page order; nothing when the text is
// not that page in a form read here (another server's page, an error page, a
// session line that does not read): such a page must change nothing.
std::optional<std::vector<ConsoleSession>> read_transports_page(std::string_view html);

// The figures of the console's main page that the status line shows.
struct ConsoleStatus {
    std::string network_status;  // "OK", "Firewalled", "Testing" ...
    std::string received_rate;   // "4.20 KiB/s", as the console prints it
    std::string sent_rate;
    std::optional<std::int64_t> routers;
    std::optional<std::int64_t> floodfills;
    std::optional<std::int64_t> client_tunnels;
    std::optional<std::int64_t> transit_tunnels;

    bool operator==(const ConsoleStatus&) const = default;
};

// Nothing when the text is not the main page in a form read here.
std::optional<ConsoleStatus> read_main_page(std::string_view html);

// "network OK, in 4.20 KiB/s, out 4.75 KiB/s, 5 routers, 13 client and 84
// transit tunnels": what the status line adds to the router's summary.
std::string console_status_text(const ConsoleStatus& status);

}  // namespace ondrel
