#include "scan/scanner.hpp"

#include <filesystem>
#include <optional>

#include "core/text.hpp"
#include "scan/classification.hpp"
#include "scan/command_source.hpp"
#include "scan/router_attribution.hpp"

namespace ondrel {

namespace {

// Whether the ss found on PATH is the one the system installs, rather than a
// wrapper or stand-in the user put first.
bool is_system_ss(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path found = fs::canonical(path, ec);
    if (ec) {
        return false;
    }
    for (const char* system_ss : {"/usr/bin/ss", "/bin/ss", "/usr/sbin/ss", "/sbin/ss"}) {
        if (fs::canonical(system_ss, ec) == found && !ec) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<SocketSourceChoice> socket_source_choice(std::string_view text) {
    const std::string choice = lower_ascii(std::string(text));
    if (choice == "auto") {
        return SocketSourceChoice::automatic;
    }
    if (choice == "netlink") {
        return SocketSourceChoice::netlink;
    }
    if (choice == "ss") {
        return SocketSourceChoice::ss;
    }
    if (choice == "netstat") {
        return SocketSourceChoice::netstat;
    }
    return std::nullopt;
}

ScanResult ConnectionScanner::scan(const RouterFinding* router, const CommandLimit& limit) const {
    switch (source()) {
        case SocketSourceChoice::netlink:
            return _read(netlink_, router, limit);
        case SocketSourceChoice::ss:
            return _scan_commands(router, limit);
        case SocketSourceChoice::netstat:
            return _read(CommandSource::netstat(system_), router, limit);
        case SocketSourceChoice::automatic:
            break;
    }
    if (const std::optional<std::string> ss = system_.find_program("ss");
        ss && !is_system_ss(*ss)) {
        return _read(CommandSource::ss(system_), router, limit);
    }
    ScanResult result = _read(netlink_, router, limit);
    // Tried again at every scan, as the commands are looked up again.
    return result.failed() ? _scan_commands(router, limit) : result;
}

ScanResult ConnectionScanner::_scan_commands(const RouterFinding* router,
                                             const CommandLimit& limit) const {
    // Looked up on every scan, so a tool installed or removed while the
    // program runs is noticed at the next one.
    if (system_.find_program("ss")) {
        return _read(CommandSource::ss(system_), router, limit);
    }
    ScanResult result = _read(CommandSource::netstat(system_), router, limit);
    if (result.failed() && !system_.find_program("netstat")) {
        result.failure = "neither ss nor netstat was found";
    }
    return result;
}

ScanResult ConnectionScanner::_read(const SocketSource& source, const RouterFinding* router,
                                    const CommandLimit& limit) const {
    const bool only_i2p = this->only_i2p();
    const bool attribute = router != nullptr && router_aware() && !router->routers.empty();
    // Made at the first record, once the source has read the table: the
    // socket tables it may read then list the sockets the source listed.
    std::optional<RouterAttribution> attribution;
    std::size_t kept = 0;
    std::size_t left_out = 0;
    ScanResult result = source.read(
        [&](ConnectionRecord& record, std::optional<uid_t> owner) {
            if (attribute && !attribution) {
                attribution.emplace(*router, system_, source.names_owners());
            }
            const bool routers = attribution && attribution->apply(record, owner);
            if (only_i2p && !routers && !looks_i2p(record)) {
                return false;
            }
            if (kept == MOST_SCAN_RECORDS) {
                ++left_out;
                return false;
            }
            ++kept;
            return true;
        },
        limit);
    result.left_out = left_out;
    return result;
}

}  // namespace ondrel
