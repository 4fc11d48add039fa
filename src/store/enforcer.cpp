#include "store/enforcer.hpp"

#include <cerrno>
#include <csignal>
#include <limits>
#include <string_view>
#include <system_error>

#include "core/peer_action.hpp"
#include "store/signal_rules.hpp"
#include "store/socket_owner.hpp"

namespace ondrel {

namespace {

std::string errno_text(int error) {
    return "[Errno " + std::to_string(error) + "] " + std::system_category().message(error);
}

std::optional<SocketTables::Endpoint> endpoint_of(std::string_view ip, std::int64_t port) {
    const std::optional<IpAddress> address = ip_address_from_text(ip);
    if (!address || port < 0 || port > 0xffff) {
        return std::nullopt;
    }
    return SocketTables::Endpoint{*address, static_cast<std::uint16_t>(port)};
}

// Whether a socket that shows no process is the router's: one of the
// router's accounts owns it, or it is on a port of a router that runs (as
// the scan tells the router's sockets).
bool is_router_socket(const ConnectionRecord& record, MachineView& machine) {
    const std::string_view proto = record.proto;
    const bool tcp = proto.starts_with("tcp");
    if (!tcp && !proto.starts_with("udp")) {
        return false;
    }
    for (const FoundRouter& router : machine.router().routers) {
        if (router.running && router.find_port(tcp, record.local_port) != nullptr) {
            return true;
        }
        if (router.uids.empty()) {
            continue;
        }
        const std::optional<SocketTables::Endpoint> local =
            endpoint_of(record.local_ip, record.local_port);
        const std::optional<SocketTables::Endpoint> remote =
            endpoint_of(record.remote_ip, record.remote_port);
        if (!local || !remote) {
            continue;
        }
        if (const std::optional<uid_t> owner = machine.sockets().owner(tcp, *local, *remote);
            owner && router.has_uid(*owner)) {
            return true;
        }
    }
    return false;
}

}  // namespace

const std::vector<IpAddress>& MachineView::addresses() {
    if (!addresses_) {
        addresses_ = system_.machine_addresses();
    }
    return *addresses_;
}

const SocketTables& MachineView::sockets() {
    if (!sockets_) {
        sockets_ = SocketTables::read(system_.roots.proc);
    }
    return *sockets_;
}

const RouterFinding& MachineView::router() {
    if (!router_) {
        router_ = std::make_shared<const RouterFinding>(find_router(system_));
    }
    return *router_;
}

std::optional<EnforcementCandidate> enforcement_candidate(const ConnectionRecord& record,
                                                          bool kill_blocked) {
    if (record.action != action_text(PeerAction::block)) {
        return std::nullopt;
    }
    return EnforcementCandidate{peer_ip_for_record(record), record, kill_blocked};
}

EnforceResult Enforcer::maybe_enforce(const EnforcementCandidate& candidate, MachineView& machine) {
    if (!candidate.kill_blocked) {
        return {false, "block policy logged only"};
    }
    std::optional<std::string> reason = reason_not_to_signal(candidate.record, machine.addresses());
    if (!reason) {
        reason = _router_reason(candidate.record, machine);
    }
    if (!reason) {
        return terminate_owner(candidate.record, machine.sockets(), system_);
    }
    // Each reason once per peer: a listener and a connection of the same
    // address are spared for reasons of their own.
    std::lock_guard<std::mutex> hold(told_mutex_);
    if (!told_.emplace(candidate.ip, *reason).second) {
        return {false, ""};
    }
    return {false, "SIGTERM not sent: " + *reason};
}

std::optional<std::string> Enforcer::_router_reason(const ConnectionRecord& record,
                                                    MachineView& machine) const {
    const std::optional<std::int64_t> pid = record.pid;
    if (!pid || *pid <= 0) {
        if (is_router_socket(record, machine)) {
            return "the socket belongs to the I2P router";
        }
        return std::nullopt;
    }
    if (*pid <= std::numeric_limits<pid_t>::max() &&
        is_router_process(system_, machine.router(), static_cast<pid_t>(*pid))) {
        return std::to_string(*pid) + " is the I2P router";
    }
    return std::nullopt;
}

EnforceResult terminate_owner(const ConnectionRecord& record, const SocketTables& sockets,
                              const System& system) {
    // A pid of 0 or below would make kill() signal a whole process group.
    if (!record.pid || *record.pid <= 0) {
        return {false, "no pid available to terminate"};
    }
    const std::int64_t pid_number = *record.pid;
    const std::string pid_text = std::to_string(pid_number);
    auto failed = [&](const std::string& why) {
        return EnforceResult{false, "failed to terminate pid " + pid_text + ": " + why};
    };
    // No process has a number beyond pid_t; cutting it down would aim at another one.
    if (pid_number > std::numeric_limits<pid_t>::max()) {
        return failed(errno_text(ESRCH));
    }
    const auto pid = static_cast<pid_t>(pid_number);

    // The pid comes from an earlier reading of the socket table; the process may
    // have ended and the number gone to another one since. A pidfd pins the
    // process down, the socket check tells whether it is still the one the scan
    // saw, and the signal goes through the same pidfd, so it cannot reach a
    // process that took the number over in between. The name is no test: netstat
    // shows only the first word of a program's name, an interpreter runs scripts
    // under its own, and programs rename themselves.
    const PinnedProcess process = system.pin_process(pid);
    if (process.error != 0) {
        return failed(errno_text(process.error));
    }
    const SocketHolding holding = holds_record_socket(pid, record, sockets, system.roots.proc);
    if (holding.error != 0) {
        return failed(errno_text(holding.error));
    }
    if (!holding.holds) {
        return failed("process changed since the scan");
    }
    if (const int error = system.send_signal(process, SIGTERM); error != 0) {
        return failed(errno_text(error));
    }
    const std::string name = record.process_name && !record.process_name->empty()
                                 ? record.process_name->str()
                                 : "unknown";
    return {true, "terminated pid " + pid_text + " (" + name + ")"};
}

}  // namespace ondrel
