#include "store/socket_owner.hpp"

#include <arpa/inet.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/text.hpp"

namespace ondrel {

namespace {

namespace fs = std::filesystem;

// An IPv6 address in network byte order; IPv4 addresses in their mapped form.
using Address = std::array<unsigned char, 16>;

struct Endpoint {
    Address address{};
    std::uint16_t port = 0;
};

Address mapped_ipv4(const unsigned char* ipv4) {
    Address address{};
    address[10] = 0xff;
    address[11] = 0xff;
    std::memcpy(address.data() + 12, ipv4, 4);
    return address;
}

// "::" and "0.0.0.0" (as ::ffff:0.0.0.0): the address of a socket bound to none.
bool is_unspecified(const Address& address) {
    static const Address any{};
    static const unsigned char ipv4_any[4] = {};
    return address == any || address == mapped_ipv4(ipv4_any);
}

bool same_endpoint(const Endpoint& listed, const Endpoint& recorded) {
    return listed.port == recorded.port &&
           (listed.address == recorded.address ||
            (is_unspecified(listed.address) && is_unspecified(recorded.address)));
}

// An address as ss or netstat print it: "192.168.1.20", "::1", "[::1]",
// "fe80::1%eth0", "::ffff:1.2.3.4", or "*" for any address.
std::optional<Address> address_from_text(std::string_view text) {
    std::string host;
    for (char c : trim(text)) {
        if (c == '%') {
            break;  // the interface of a scoped address or a bound device
        }
        if (c != '[' && c != ']') {
            host += c;
        }
    }
    Address address{};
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

std::optional<Endpoint> endpoint_from_record(std::string_view ip, std::int64_t port) {
    std::optional<Address> address = address_from_text(ip);
    if (!address || port < 0 || port > 0xffff) {
        return std::nullopt;
    }
    return Endpoint{*address, static_cast<std::uint16_t>(port)};
}

// An endpoint of a socket table, "0100007F:0277": the address as 8 (IPv4) or 32
// (IPv6) hex digits, each group of 8 a 32-bit word printed in host byte order,
// then the port as 4 hex digits.
std::optional<Endpoint> endpoint_from_table(std::string_view field) {
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view hex = field.substr(0, colon);
    if (hex.size() != 8 && hex.size() != 32) {
        return std::nullopt;
    }
    unsigned char bytes[16];
    for (std::size_t word = 0; word < hex.size() / 8; ++word) {
        const std::optional<std::uint32_t> value =
            read_whole_number<std::uint32_t>(hex.substr(word * 8, 8), 16);
        if (!value) {
            return std::nullopt;
        }
        std::memcpy(bytes + word * 4, &*value, 4);
    }
    const std::optional<std::uint16_t> port =
        read_whole_number<std::uint16_t>(field.substr(colon + 1), 16);
    if (!port) {
        return std::nullopt;
    }
    Endpoint endpoint;
    endpoint.port = *port;
    if (hex.size() == 8) {
        endpoint.address = mapped_ipv4(bytes);
    } else {
        std::memcpy(endpoint.address.data(), bytes, 16);
    }
    return endpoint;
}

// The inodes of the sockets that the process holds, from the links of its
// descriptors ("socket:[12345]").
struct HeldSockets {
    std::unordered_set<std::uint64_t> inodes;
    int error = 0;
};

HeldSockets read_held_sockets(pid_t pid) {
    HeldSockets held;
    std::error_code ec;
    fs::directory_iterator descriptors(fs::path("/proc") / std::to_string(pid) / "fd", ec);
    if (ec) {
        // A process that has gone has no directory; one that may not be looked
        // into belongs to another user and may not be signalled either.
        const int error = ec.value();
        held.error = error == ENOENT ? ESRCH : error == EACCES ? EPERM : error;
        return held;
    }
    constexpr std::string_view prefix = "socket:[";
    for (; !ec && descriptors != fs::directory_iterator(); descriptors.increment(ec)) {
        // A descriptor closed since the listing has no link any more; skip it.
        std::error_code unreadable;
        const std::string target = fs::read_symlink(descriptors->path(), unreadable).native();
        if (unreadable || !target.starts_with(prefix) || !target.ends_with(']')) {
            continue;
        }
        const std::string_view number =
            std::string_view(target).substr(prefix.size(), target.size() - prefix.size() - 1);
        if (const auto inode = read_whole_number<std::uint64_t>(number)) {
            held.inodes.insert(*inode);
        }
    }
    return held;
}

// The socket tables that can list a socket of the protocol: ss names both
// IPv4 and IPv6 sockets "tcp" or "udp", netstat adds "6" for IPv6 ones.
std::vector<const char*> tables_for(std::string_view proto) {
    if (proto.starts_with("tcp")) {
        return {"/proc/net/tcp", "/proc/net/tcp6"};
    }
    if (proto.starts_with("udp")) {
        return {"/proc/net/udp", "/proc/net/udp6"};
    }
    return {};
}

// Whether a row of the table is one of the held sockets, with these endpoints.
// A row reads "sl local remote st queues timer retransmits uid timeout inode ...".
bool row_matches(std::string_view row, const std::unordered_set<std::uint64_t>& inodes,
                 const Endpoint& local, const Endpoint& remote) {
    std::array<std::string_view, 10> fields;
    if (split_fields(row, fields) < fields.size()) {
        return false;
    }
    const std::optional<std::uint64_t> inode = read_whole_number<std::uint64_t>(fields[9]);
    if (!inode || !inodes.contains(*inode)) {
        return false;
    }
    const std::optional<Endpoint> row_local = endpoint_from_table(fields[1]);
    const std::optional<Endpoint> row_remote = endpoint_from_table(fields[2]);
    return row_local && row_remote && same_endpoint(*row_local, local) &&
           same_endpoint(*row_remote, remote);
}

}  // namespace

SocketHolding holds_record_socket(pid_t pid, const ConnectionRecord& record) {
    const HeldSockets held = read_held_sockets(pid);
    if (held.error != 0) {
        return {false, held.error};
    }
    const std::optional<Endpoint> local = endpoint_from_record(record.local_ip, record.local_port);
    const std::optional<Endpoint> remote =
        endpoint_from_record(record.remote_ip, record.remote_port);
    if (held.inodes.empty() || !local || !remote) {
        return {false, 0};
    }
    for (const char* table_path : tables_for(record.proto)) {
        std::ifstream table(table_path);
        std::string row;
        std::getline(table, row);  // the heading
        while (std::getline(table, row)) {
            if (row_matches(row, held.inodes, *local, *remote)) {
                return {true, 0};
            }
        }
    }
    return {false, 0};
}

}  // namespace ondrel
