#pragma once
// Reads the machine's socket table through `ss` (or `netstat`) into records.

#include <atomic>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "os/system.hpp"
#include "scan/router_finder.hpp"
#include "scan/socket_table_parser.hpp"

namespace ondrel {

// One reading of the socket table.
struct ScanResult {
    std::vector<ConnectionRecord> records;
    // Why the table could not be read ("ss -H -tupan exited with status 1"),
    // or empty. A command that failed but still printed socket lines gave a
    // reading: those lines are the table as far as it could see.
    std::string failure;
    // The records past the most a reading keeps (MOST_SCAN_RECORDS).
    std::size_t left_out = 0;

    bool failed() const { return !failure.empty(); }
};

class ConnectionScanner {
  public:
    explicit ConnectionScanner(System system, bool only_i2p = true, bool router_aware = true)
        : system_(std::move(system)), only_i2p_(only_i2p), router_aware_(router_aware) {}

    // Set by the settings on the UI thread, read by a scan on any thread.
    void set_only_i2p(bool only_i2p) { only_i2p_.store(only_i2p); }
    bool only_i2p() const { return only_i2p_.load(); }
    // "Router ports": whether the router's sockets are told apart (a scan
    // given no router finding tells none apart either way).
    void set_router_aware(bool router_aware) { router_aware_.store(router_aware); }
    bool router_aware() const { return router_aware_.load(); }

    // One run of ss (or netstat when ss is not on PATH), in output order,
    // filtered when only_i2p is set. A command that could not be started, or
    // that failed and printed no socket line, gives a failure, not an empty
    // table: the caller must not take it for a machine without sockets.
    // With router_aware set and a router found, the router's sockets are
    // shown as its own and pass the filter (router_attribution.hpp). A
    // command given up at its limit gives a failure too.
    ScanResult scan(const RouterFinding* router = nullptr, const CommandLimit& limit = {}) const;

  private:
    // Runs the command and reads its output.
    ScanResult _run(const std::vector<std::string>& argv, LineParser parse_line,
                    const RouterFinding* router, const CommandLimit& limit) const;

    System system_;
    std::atomic<bool> only_i2p_;
    std::atomic<bool> router_aware_;
};

}  // namespace ondrel
