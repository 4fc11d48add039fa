#include "os/socket_tables.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace ondrel {

namespace {

namespace fs = std::filesystem;

using Endpoint = SocketTables::Endpoint;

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

}  // namespace

SocketTables SocketTables::read(const fs::path& proc) {
    SocketTables tables;
    const struct {
        const char* name;
        bool tcp;
    } files[] = {
        {"tcp", true},
        {"tcp6", true},
        {"udp", false},
        {"udp6", false},
    };
    // The kernel's TCP state 0A is LISTEN.
    constexpr std::string_view TCP_LISTEN = "0A";
    for (const auto& file : files) {
        // Read whole first: the rows are counted before they are indexed.
        std::ifstream stream(proc / "net" / file.name, std::ios::binary);
        std::string table;
        // The kernel gives no size for these files: they are read in chunks.
        std::array<char, 1 << 16> chunk;
        while (stream.read(chunk.data(), chunk.size()) || stream.gcount() > 0) {
            table.append(chunk.data(), static_cast<std::size_t>(stream.gcount()));
        }
        const std::size_t rows =
            static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n'));
        tables.sockets_.reserve(tables.sockets_.size() + rows);
        tables.by_inode_.reserve(tables.by_inode_.size() + rows);
        tables.owners_.reserve(tables.owners_.size() + rows);
        // After the heading, a row reads "sl local remote st queues timer
        // retransmits uid timeout inode ...".
        std::size_t start = table.find('\n');
        while (start != std::string::npos && start + 1 < table.size()) {
            const std::size_t end = table.find('\n', start + 1);
            const std::string_view row = std::string_view(table).substr(
                start + 1, (end == std::string::npos ? table.size() : end) - start - 1);
            start = end;
            std::array<std::string_view, 10> fields;
            if (split_fields(row, fields) < fields.size()) {
                continue;
            }
            const std::optional<std::uint64_t> inode = read_whole_number<std::uint64_t>(fields[9]);
            const std::optional<uid_t> uid = read_whole_number<uid_t>(fields[7]);
            const std::optional<Endpoint> local = endpoint_from_table(fields[1]);
            const std::optional<Endpoint> remote = endpoint_from_table(fields[2]);
            // Inode 0 is a socket no process holds any more (TIME_WAIT).
            if (!inode || *inode == 0 || !uid || !local || !remote) {
                continue;
            }
            Socket socket{file.tcp, *local, *remote, *uid, *inode};
            socket.listening = file.tcp ? fields[3] == TCP_LISTEN
                                        : remote->port == 0 && is_unspecified(remote->address);
            tables.by_inode_[*inode] = tables.sockets_.size();
            const auto [owner, added] =
                tables.owners_.try_emplace(_key(file.tcp, *local, *remote), *uid);
            if (!added && owner->second != uid) {
                owner->second.reset();
            }
            tables.sockets_.push_back(socket);
        }
    }
    return tables;
}

const SocketTables::Socket* SocketTables::find(std::uint64_t inode) const {
    const auto found = by_inode_.find(inode);
    return found == by_inode_.end() ? nullptr : &sockets_[found->second];
}

std::optional<uid_t> SocketTables::owner(bool tcp, const Endpoint& local,
                                         const Endpoint& remote) const {
    const auto found = owners_.find(_key(tcp, local, remote));
    return found == owners_.end() ? std::nullopt : found->second;
}

SocketTables::EndpointsKey SocketTables::_key(bool tcp, const Endpoint& local,
                                              const Endpoint& remote) {
    EndpointsKey key{tcp, local, remote};
    for (Endpoint* end : {&key.local, &key.remote}) {
        if (is_unspecified(end->address)) {
            end->address = IpAddress{};
        }
    }
    return key;
}

std::size_t SocketTables::EndpointsHash::operator()(const EndpointsKey& key) const {
    // FNV-1a over the bytes that make the key; the map mixes the result further.
    std::uint64_t hash = 0xcbf29ce484222325u;
    auto add = [&hash](const unsigned char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            hash = (hash ^ bytes[i]) * 0x100000001b3u;
        }
    };
    const unsigned char tcp = key.tcp ? 1 : 0;
    add(&tcp, 1);
    for (const Endpoint* end : {&key.local, &key.remote}) {
        add(end->address.data(), end->address.size());
        const unsigned char port[2] = {static_cast<unsigned char>(end->port >> 8),
                                       static_cast<unsigned char>(end->port)};
        add(port, 2);
    }
    return static_cast<std::size_t>(hash);
}

HeldSockets read_held_sockets(const fs::path& proc, pid_t pid) {
    HeldSockets held;
    std::error_code ec;
    fs::directory_iterator descriptors(proc / std::to_string(pid) / "fd", ec);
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

}  // namespace ondrel
