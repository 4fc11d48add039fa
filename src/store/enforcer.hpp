#pragma once
// Sends SIGTERM to the owners of a blocked peer's connections when the user has
// switched "Kill Blocked" on. The pid comes from an earlier reading of the
// socket table, so the signal goes only to a process that still holds the very
// socket the scan listed (same protocol, local and remote endpoints), whatever
// name the scan gave it, and it goes through a pidfd that cannot point at a
// newer process. A listener and a socket whose peer address is this machine's
// own are never signalled (signal_rules.hpp).
//
// Enforcement runs in two steps, so that the store lock is never held while
// /proc is read: under the lock a scan cycle takes the records of blocked
// peers as candidates, with what the configuration says of "Kill Blocked",
// and after it has released the lock it checks and signals each of them
// (maybe_enforce), reading what it needs of the machine once for the whole
// cycle (MachineView).

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/records.hpp"
#include "os/ip_address.hpp"
#include "os/socket_tables.hpp"
#include "os/system.hpp"
#include "scan/router_finder.hpp"

namespace ondrel {

// The result of maybe_enforce: whether SIGTERM was sent, and the message ("" when
// there is nothing to log).
struct EnforceResult {
    bool performed = false;
    std::string message;
};

// A record of a blocked peer, copied under the store lock together with what
// the configuration said of "Kill Blocked" at that moment.
struct EnforcementCandidate {
    std::string ip;  // the peer address (peer_ip_for_record)
    ConnectionRecord record;
    bool kill_blocked = false;
};

// The candidate when the record's peer is blocked (its action, as the store
// gave it, is "block"), else nothing; `kill_blocked` is what the configuration
// says of "Kill Blocked".
std::optional<EnforcementCandidate> enforcement_candidate(const ConnectionRecord& record,
                                                          bool kill_blocked);

// What one cycle's enforcement reads of the machine: its own addresses, the
// kernel's socket tables and the router, each read at most once, and only
// when a candidate needs it.
class MachineView {
  public:
    // `router`: the router as last found; when none is given it is searched
    // for at first need.
    explicit MachineView(const System& system,
                         std::shared_ptr<const RouterFinding> router = nullptr)
        : system_(system), router_(std::move(router)) {}

    const std::vector<IpAddress>& addresses();
    const SocketTables& sockets();
    const RouterFinding& router();

  private:
    const System& system_;
    std::optional<std::vector<IpAddress>> addresses_;
    std::optional<SocketTables> sockets_;
    std::shared_ptr<const RouterFinding> router_;
};

// Sends SIGTERM to the process that holds the record's socket, as `sockets`
// list it: the last step of maybe_enforce, which has ruled out the sockets
// that may never be signalled.
EnforceResult terminate_owner(const ConnectionRecord& record, const SocketTables& sockets,
                              const System& system);

class Enforcer {
  public:
    explicit Enforcer(System system) : system_(std::move(system)) {}

    // Called without the store lock: gives the message to log for the
    // candidate and sends SIGTERM when it may. A socket that may never be
    // signalled is told of once per peer and reason while the program runs
    // ("SIGTERM not sent: ..."), and then gives "". The router is never
    // signalled: every transport connection is its own, so one blocked peer
    // would end it; a socket of the router that shows no process is told of
    // as the router's.
    EnforceResult maybe_enforce(const EnforcementCandidate& candidate, MachineView& machine);

    const System& system() const { return system_; }

  private:
    // Why the record's socket is the router's, or nothing.
    std::optional<std::string> _router_reason(const ConnectionRecord& record,
                                              MachineView& machine) const;

    System system_;
    // The peers already told why no SIGTERM was sent, with each reason told.
    // Cycles on two threads may enforce at once, outside the store lock.
    std::mutex told_mutex_;
    std::set<std::pair<std::string, std::string>> told_;
};

}  // namespace ondrel
