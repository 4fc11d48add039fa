#pragma once
// Reads the machine's socket table into records: from the kernel over
// netlink, or through `ss` (or `netstat`).

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "os/system.hpp"
#include "scan/netlink_source.hpp"
#include "scan/router_finder.hpp"
#include "scan/socket_source.hpp"
#include "scan/socket_table_parser.hpp"

namespace ondrel {

// Where the socket table is read from ("socket_source" in the configuration).
enum class SocketSourceChoice {
    // netlink where the kernel answers, else ss, else netstat; an ss first on
    // PATH that is not the system's own is taken as the user's choice.
    automatic,
    netlink,
    ss,  // else netstat, when ss is not on PATH
    netstat,
};

// "auto", "netlink", "ss" or "netstat", in any case; nothing for other text.
std::optional<SocketSourceChoice> socket_source_choice(std::string_view text);

class ConnectionScanner {
  public:
    // A scanner made without a choice of source reads through ss or netstat,
    // as the program always did; the application sets the configured one.
    explicit ConnectionScanner(System system, bool only_i2p = true, bool router_aware = true,
                               SocketSourceChoice source = SocketSourceChoice::ss)
        : system_(std::move(system)),
          netlink_(system_),
          only_i2p_(only_i2p),
          router_aware_(router_aware),
          source_(source) {}

    // Set by the settings on the UI thread, read by a scan on any thread.
    void set_only_i2p(bool only_i2p) { only_i2p_.store(only_i2p); }
    bool only_i2p() const { return only_i2p_.load(); }
    // "Router ports": whether the router's sockets are told apart (a scan
    // given no router finding tells none apart either way).
    void set_router_aware(bool router_aware) { router_aware_.store(router_aware); }
    bool router_aware() const { return router_aware_.load(); }
    void set_source(SocketSourceChoice source) { source_.store(source); }
    SocketSourceChoice source() const { return source_.load(); }

    // One reading of the socket table from the chosen source, in its order,
    // filtered when only_i2p is set. A source that could not be read gives a
    // failure, not an empty table: the caller must not take it for a machine
    // without sockets. With router_aware set and a router found, the router's
    // sockets are shown as its own and pass the filter
    // (router_attribution.hpp).
    // A command given up at `limit` gives a failure too. Of a table longer
    // than MOST_SCAN_RECORDS the first records kept are the reading.
    ScanResult scan(const RouterFinding* router = nullptr, const CommandLimit& limit = {}) const;

  private:
    // ss when it is on PATH, else netstat.
    ScanResult _scan_commands(const RouterFinding* router, const CommandLimit& limit) const;
    ScanResult _read(const SocketSource& source, const RouterFinding* router,
                     const CommandLimit& limit) const;

    System system_;
    NetlinkSource netlink_;
    std::atomic<bool> only_i2p_;
    std::atomic<bool> router_aware_;
    std::atomic<SocketSourceChoice> source_;
};

}  // namespace ondrel
