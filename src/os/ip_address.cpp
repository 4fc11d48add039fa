/*
 * Brings IPv4 and IPv6 addresses into one 16-byte form and sorts them by reach. Text and the
 * kernel's interface list both pass through the same IPv4 mapping, so results from either can be
 * compared byte by byte. The tests of reach rely on that form: they look at IPv4 ranges only after
 * finding the mapped prefix.
 */
#include "os/ip_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "core/text.hpp"

namespace ondrel {

IpAddress mapped_ipv4(const unsigned char* ipv4) {
    IpAddress address{};
    address[10] = 0xff;
    address[11] = 0xff;
    std::memcpy(address.data() + 12, ipv4, 4);
    return address;
}

std::optional<IpAddress> ip_address_from_text(std::string_view text) {
    std::string host;
    for (char c : trim(text)) {
        if (c == '%') {
            break;  // the interface of a scoped address or a bound device
        }
        // Brackets are dropped wherever they stand, so "[fe80::1]%eth0" and "[fe80::1%eth0]" both
        // leave "fe80::1".
        if (c != '[' && c != ']') {
            host += c;
        }
    }
    IpAddress address{};
    // Gives sixteen zero bytes, the same as "::", which is_unspecified() recognises.
    if (host == "*") {
        return address;
    }
    unsigned char ipv4[4];
    if (::inet_pton(AF_INET, host.c_str(), ipv4) == 1) {
        return mapped_ipv4(ipv4);
    }
    if (::inet_pton(AF_INET6, host.c_str(), address.data()) == 1) {
        return address;
    }
    return std::nullopt;
}

namespace {

bool is_mapped_ipv4(const IpAddress& address) {
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.data(), prefix, sizeof prefix) == 0;
}

}  // namespace

bool is_unspecified(const IpAddress& address) {
    static const IpAddress any{};
    static const unsigned char ipv4_any[4] = {};
    return address == any || address == mapped_ipv4(ipv4_any);
}

bool is_loopback(const IpAddress& address) {
    IpAddress ipv6_loopback{};
    ipv6_loopback[15] = 1;
    // Byte 12 means 127/8 only behind the mapped prefix; in a plain IPv6 address it may hold any
    // value.
    return address == ipv6_loopback || (is_mapped_ipv4(address) && address[12] == 127);
}

bool is_local_address(const IpAddress& address) {
    if (is_unspecified(address) || is_loopback(address)) {
        return true;
    }
    if (is_mapped_ipv4(address)) {
        const unsigned char a = address[12];
        const unsigned char b = address[13];
        // The masks keep the network bits of the second byte: 172.20 passes, as 20 & 0xf0 is 16,
        // while 172.32 gives 32 and does not. For 100.64/10 the second byte runs from 64 to 127.
        return a == 0 || a == 10 || (a == 100 && (b & 0xc0) == 64) || (a == 169 && b == 254) ||
               (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168) || a >= 224;
    }
    // 0xfe drops the lowest bit, so fc and fd both match; 0xc0 lets fe80 to febf through.
    return (address[0] & 0xfe) == 0xfc || (address[0] == 0xfe && (address[1] & 0xc0) == 0x80) ||
           address[0] == 0xff;
}

std::vector<IpAddress> machine_addresses() {
    std::vector<IpAddress> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface can be listed without an address.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET) {
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            // s_addr is already in network order, so its bytes are copied as they lie in memory.
            addresses.push_back(
                mapped_ipv4(reinterpret_cast<const unsigned char*>(&ipv4->sin_addr.s_addr)));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            IpAddress address;
            std::memcpy(address.data(), ipv6->sin6_addr.s6_addr, address.size());
            addresses.push_back(address);
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace ondrel
