/*
 * Turns a peer's location into the short texts for its country and its network. The two functions
 * that take a pointer test for null first, then for a local address, and read the stored codes and
 * names only after both.
 */
#include "core/peer_location.hpp"

namespace ondrel {

namespace {

constexpr const char* UNKNOWN = "\u2014";
constexpr const char* LOCAL = "local";

}  // namespace

std::string country_text(const PeerLocation* location) {
    if (location == nullptr) {
        return UNKNOWN;
    }
    if (location->local) {
        return LOCAL;
    }
    return country_text(location->country_code, location->country_name);
}

std::string country_text(std::string_view code, std::string_view name) {
    // The code decides alone: "" with "Germany" gives the dash, and the name is not shown.
    if (code.empty()) {
        return UNKNOWN;
    }
    std::string text(code);
    if (!name.empty()) {
        text += " (";
        text += name;
        text += ')';
    }
    return text;
}

std::string network_text(const PeerLocation* location) {
    if (location == nullptr) {
        return UNKNOWN;
    }
    if (location->local) {
        return LOCAL;
    }
    if (location->asn == 0) {
        return UNKNOWN;
    }
    std::string text = "AS" + std::to_string(location->asn);
    if (!location->as_name.empty()) {
        text += ' ';
        text += location->as_name;
    }
    return text;
}

}  // namespace ondrel
