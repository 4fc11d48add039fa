#include "firewall/firewall_service.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "firewall/socket_closer.hpp"
#include "os/ip_address.hpp"

namespace ondrel {

namespace {

// A loopback, wildcard or own address names this machine: blocking it would
// cut the router from its own clients and every local service.
std::optional<std::string> not_to_block(const FirewallAddress& address,
                                        const std::vector<IpAddress>& machine) {
    if (is_loopback(address.bytes)) {
        return firewall_address_text(address) + " is a loopback address";
    }
    if (is_unspecified(address.bytes)) {
        return firewall_address_text(address) + " is a wildcard address";
    }
    for (const IpAddress& own : machine) {
        if (own == address.bytes) {
            return firewall_address_text(address) + " is this machine's own address";
        }
    }
    return std::nullopt;
}

std::string outcome(const std::optional<std::string>& error) {
    return error ? "failed " + *error : "ok";
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

std::string FirewallService::answer(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) {
        return "refused NUL byte";
    }
    auto parsed = parse_firewall_command(line);
    if (const std::string* why = std::get_if<std::string>(&parsed)) {
        return "refused " + *why;
    }
    const FirewallCommand& command = std::get<FirewallCommand>(parsed);
    if (!command.addresses.empty()) {
        const std::vector<IpAddress> machine = machine_addresses();
        for (const FirewallAddress& address : command.addresses) {
            if (std::optional<std::string> why = not_to_block(address, machine)) {
                return "refused " + *why;
            }
        }
    }
    switch (command.verb) {
        case FirewallVerb::sync:
            return outcome(table_.replace(
                std::set<FirewallAddress>(command.addresses.begin(), command.addresses.end())));
        case FirewallVerb::add:
            return outcome(table_.add(command.addresses.front()));
        case FirewallVerb::remove:
            return outcome(table_.remove(command.addresses.front()));
        case FirewallVerb::clear:
            return outcome(table_.clear());
        case FirewallVerb::destroy: {
            const CloseResult result = close_peer_sockets(command.addresses.front());
            if (const auto* closed = std::get_if<SocketsClosed>(&result)) {
                return "ok " + std::to_string(closed->count);
            }
            if (const auto* unsupported = std::get_if<ClosingUnsupported>(&result)) {
                return "unsupported " + unsupported->why;
            }
            return "failed " + std::get<ClosingFailed>(result).why;
        }
    }
    return "refused unknown command";
}

int serve_firewall(int input, int output) {
    FirewallService service;
    std::string pending;
    bool discarding = false;  // inside a line that was too long
    std::vector<char> chunk(1 << 16);
    while (true) {
        const ssize_t got = ::read(input, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // A last line without its end is no command: it may be cut short.
            return got == 0 ? 0 : 1;
        }
        std::size_t start = 0;
        const std::size_t size = static_cast<std::size_t>(got);
        while (start < size) {
            const char* end =
                static_cast<const char*>(std::memchr(chunk.data() + start, '\n', size - start));
            const std::size_t stop = end ? static_cast<std::size_t>(end - chunk.data()) : size;
            if (!discarding) {
                pending.append(chunk.data() + start, stop - start);
            }
            if (!discarding && pending.size() > FIREWALL_LINE_MAX) {
                pending.clear();
                pending.shrink_to_fit();
                discarding = true;
            }
            if (end == nullptr) {
                break;
            }
            const std::string reply =
                (discarding ? std::string("refused line too long") : service.answer(pending)) +
                "\n";
            pending.clear();
            discarding = false;
            if (!write_all(output, reply)) {
                return 1;
            }
            start = stop + 1;
        }
    }
}

}  // namespace ondrel
