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
    if (location->country_code.empty()) {
        return UNKNOWN;
    }
    if (location->country_name.empty()) {
        return location->country_code;
    }
    return location->country_code + " (" + location->country_name + ")";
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
