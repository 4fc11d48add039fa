/*
 * Builds the JSON-RPC bodies for logging in and for asking the router's figures, and reads the
 * answers back into a token or a status. It does no input or output and keeps no state between
 * calls. Both answers pass the same check of size, syntax and protocol version, after which an
 * error member is looked for before the result. A caller therefore gets nothing, an error text or
 * a result, and has to tell the three apart.
 */
#include "scan/router_control.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <charconv>
#include <cmath>

#include "core/records.hpp"
#include "core/text.hpp"

namespace ondrel {

namespace json = boost::json;

namespace {

// The request and the reading of the answer share these constants, so changing a key here changes
// both sides together.
constexpr std::string_view NETWORK_STATUS = "i2p.router.net.status";
constexpr std::string_view ROUTER_STATUS = "i2p.router.status";
constexpr std::string_view INBOUND = "i2p.router.net.bw.inbound.1s";
constexpr std::string_view OUTBOUND = "i2p.router.net.bw.outbound.1s";
constexpr std::string_view KNOWN_PEERS = "i2p.router.netdb.knownpeers";
constexpr std::string_view PARTICIPATING = "i2p.router.net.tunnels.participating";

// Serializing through a JSON object escapes quotes and backslashes, so a password or token
// containing them cannot break the body.
std::string request(std::int64_t id, std::string_view method, json::object params) {
    return json::serialize(json::object{
        {"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
}

// The answer's object, or nothing when the body is not a JSON-RPC 2.0 answer.
std::optional<json::object> answer_object(std::string_view body) {
    // The size is checked first, so an oversized body is not parsed at all.
    if (body.size() > MAX_CONTROL_REPLY_BYTES) {
        return std::nullopt;
    }
    // This overload reports malformed JSON through `error` instead of throwing.
    boost::system::error_code error;
    json::value value = json::parse(body, error);
    if (error || !value.is_object()) {
        return std::nullopt;
    }
    json::object& object = value.as_object();
    const json::value* version = object.if_contains("jsonrpc");
    if (version == nullptr || !version->is_string() || version->as_string() != "2.0") {
        return std::nullopt;
    }
    // `object` is a reference into `value`, so without the move the whole tree would be copied.
    return std::move(object);
}

// The router's error message, or nothing when the error is not in the form
// JSON-RPC gives one.
std::optional<std::string> error_text(const json::value& error) {
    // A non-empty message wins over the code. {"code": -32001} alone gives "error -32001"; with
    // neither in a usable form the caller treats the whole answer as unreadable.
    const json::object* object = error.if_object();
    if (object == nullptr) {
        return std::nullopt;
    }
    const json::value* message = object->if_contains("message");
    if (message != nullptr && message->is_string() && !message->as_string().empty()) {
        return to_valid_utf8(std::string(message->as_string()));
    }
    const json::value* code = object->if_contains("code");
    if (code != nullptr && code->is_int64()) {
        std::string text = "error ";
        append_decimal(text, code->as_int64());
        return text;
    }
    return std::nullopt;
}

// Takes integers and fractions alike, but not numbers sent as strings. A missing, negative or
// non-finite figure counts as absent.
std::optional<double> number(const json::object& result, std::string_view key) {
    const json::value* value = result.if_contains(key);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    const double figure = value->to_number<double>();
    if (!std::isfinite(figure) || figure < 0) {
        return std::nullopt;
    }
    return figure;
}

// Rounds to the nearest whole number, so 4.6 gives 5. The bound of 1e15 keeps llround within 64
// bits, and below 2^53, where a double still holds each whole number exactly.
std::optional<std::int64_t> count(const json::object& result, std::string_view key) {
    const std::optional<double> figure = number(result, key);
    if (!figure || *figure > 1e15) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::llround(*figure));
}

}  // namespace

std::string control_authenticate_request(std::string_view password) {
    return request(1, "Authenticate", json::object{{"API", 1}, {"Password", password}});
}

std::string control_router_info_request(std::string_view token) {
    json::object params{{"Token", token}};
    for (const std::string_view key :
         {ROUTER_STATUS, NETWORK_STATUS, INBOUND, OUTBOUND, KNOWN_PEERS, PARTICIPATING}) {
        // Each wanted figure is a key with a null value; the answer carries the figure under the
        // same key.
        params[key] = nullptr;
    }
    return request(2, "RouterInfo", std::move(params));
}

std::optional<ControlToken> read_control_authenticate_reply(std::string_view body) {
    const std::optional<json::object> answer = answer_object(body);
    if (!answer) {
        return std::nullopt;
    }
    // The member's presence decides, not its content: an answer with "error": null is not read as
    // a success.
    if (const json::value* error = answer->if_contains("error")) {
        std::optional<std::string> text = error_text(*error);
        if (!text) {
            return std::nullopt;
        }
        return ControlToken{{}, std::move(*text)};
    }
    const json::value* result = answer->if_contains("result");
    // as_object() may be called on an object only, hence the test before it. A missing result, one
    // of another type and one without "Token" all end as a null pointer.
    const json::value* token = result != nullptr && result->is_object()
                                   ? result->as_object().if_contains("Token")
                                   : nullptr;
    // An empty token is refused because the reader takes an empty one to mean that it must log in.
    if (token == nullptr || !token->is_string() || token->as_string().empty()) {
        return std::nullopt;
    }
    return ControlToken{std::string(token->as_string()), {}};
}

std::optional<ControlRouterInfo> read_control_router_info_reply(std::string_view body) {
    const std::optional<json::object> answer = answer_object(body);
    if (!answer) {
        return std::nullopt;
    }
    if (const json::value* error = answer->if_contains("error")) {
        std::optional<std::string> text = error_text(*error);
        if (!text) {
            return std::nullopt;
        }
        return ControlRouterInfo{{}, std::move(*text)};
    }
    const json::value* value = answer->if_contains("result");
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;
    }
    const json::object& result = value->as_object();
    ControlRouterInfo info;
    ConsoleStatus& status = info.status;
    // The network's status is what the status line is for: without it, the
    // answer is not one read here.
    if (const std::optional<std::int64_t> code = count(result, NETWORK_STATUS)) {
        // The numeric code is preferred, so 2 gives "Firewalled". The router's own status text
        // serves when the code is missing or unusable.
        status.network_status = control_network_status_text(*code);
    } else if (const json::value* text = result.if_contains(ROUTER_STATUS);
               text != nullptr && text->is_string() && !text->as_string().empty()) {
        status.network_status = to_valid_utf8(std::string(text->as_string()));
    } else {
        return std::nullopt;
    }
    // A missing rate leaves its text empty and does not refuse the answer.
    if (const std::optional<double> rate = number(result, INBOUND)) {
        status.received_rate = kib_per_second_text(*rate);
    }
    if (const std::optional<double> rate = number(result, OUTBOUND)) {
        status.sent_rate = kib_per_second_text(*rate);
    }
    // Counts that are missing stay unset, not zero. Floodfills and client tunnels are not
    // requested, so they stay unset here as well.
    status.routers = count(result, KNOWN_PEERS);
    status.transit_tunnels = count(result, PARTICIPATING);
    return info;
}

// The code is the index into the table, so the order of the texts is part of the protocol and an
// entry put in the middle would shift the later ones. Code 9 gives "Clock skew", 14 is the last
// known, and 15 gives "code 15".
std::string control_network_status_text(std::int64_t code) {
    static constexpr std::string_view TEXTS[] = {
        "OK",
        "Testing",
        "Firewalled",
        "Hidden",
        "Firewalled and fast",
        "Firewalled and floodfill",
        "Firewalled with inbound TCP",
        "Firewalled with UDP disabled",
        "I2CP error",
        "Clock skew",
        "Private TCP address",
        "Symmetric NAT",
        "UDP port in use",
        "No active peers",
        "UDP disabled and TCP unset",
    };
    if (code >= 0 && code < static_cast<std::int64_t>(std::size(TEXTS))) {
        return std::string(TEXTS[code]);
    }
    std::string text = "code ";
    append_decimal(text, code);
    return text;
}

// 4864 bytes per second divided by 1024 gives "4.75 KiB/s"; the two decimals are kept even when
// they are zero.
std::string kib_per_second_text(double bytes_per_second) {
    // to_chars, not printf: the figure reads the same in every locale.
    char digits[64];
    const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits),
                                            bytes_per_second / 1024.0, std::chars_format::fixed, 2);
    // Fixed notation writes out all digits, so a figure such as 1e300 does not fit the buffer. The
    // text is then empty, just as for a missing rate.
    if (error != std::errc()) {
        return {};
    }
    return std::string(digits, end) + " KiB/s";
}

}  // namespace ondrel
