#pragma once
// The messages of the Java router's I2PControl: JSON-RPC 2.0, one request per
// HTTP POST. `Authenticate` trades the password for a token; `RouterInfo`,
// given the token, answers the router's figures by their keys.

#include <optional>
#include <string>
#include <string_view>

#include "scan/router_console.hpp"

namespace ondrel {

// Answers longer than this are refused unread: RouterInfo's is well under 1 kB.
inline constexpr std::size_t MAX_CONTROL_REPLY_BYTES = 64 * 1024;

// The body of an `Authenticate` request with this password.
std::string control_authenticate_request(std::string_view password);
// The body of a `RouterInfo` request for the figures the status line shows.
std::string control_router_info_request(std::string_view token);

// What an answer says: its result, or the error the router gave, or nothing
// of either when it is not an answer in the form read here.
struct ControlToken {
    std::string token;
    // The router's own error message ("Invalid password provided"), when it
    // gave an error; never the password.
    std::string error;
};
std::optional<ControlToken> read_control_authenticate_reply(std::string_view body);

struct ControlRouterInfo {
    ConsoleStatus status;
    std::string error;
};
std::optional<ControlRouterInfo> read_control_router_info_reply(std::string_view body);

// The text of one of I2PControl's network status codes: "OK", "Firewalled"
// ...; "code N" for a code not known here.
std::string control_network_status_text(std::int64_t code);

// A rate in bytes per second as i2pd's console prints one: "4.20 KiB/s".
std::string kib_per_second_text(double bytes_per_second);

}  // namespace ondrel
