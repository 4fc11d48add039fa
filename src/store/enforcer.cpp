#include "store/enforcer.hpp"

#include <cerrno>
#include <csignal>
#include <limits>
#include <system_error>

#include "core/peer_action.hpp"
#include "store/signal_rules.hpp"
#include "store/socket_owner.hpp"

namespace ondrel {

namespace {

std::string errno_text(int error) {
    return "[Errno " + std::to_string(error) + "] " + std::system_category().message(error);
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
    if (std::optional<std::string> reason =
            reason_not_to_signal(candidate.record, machine.addresses())) {
        std::lock_guard<std::mutex> hold(told_mutex_);
        if (!told_.insert(candidate.ip).second) {
            return {false, ""};
        }
        return {false, "SIGTERM not sent: " + *reason};
    }
    const std::optional<std::int64_t> pid = candidate.record.pid;
    if (pid && *pid > 0 && *pid <= std::numeric_limits<pid_t>::max() &&
        is_router_process(system_, machine.router(), static_cast<pid_t>(*pid))) {
        std::lock_guard<std::mutex> hold(told_mutex_);
        if (!told_router_.insert(candidate.ip).second) {
            return {false, ""};
        }
        return {false, "SIGTERM not sent: " + std::to_string(*pid) + " is the I2P router"};
    }
    return terminate_owner(candidate.record, machine.sockets(), system_);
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
