// Enforcement against real child processes that hold real sockets, found
// through the real scanner reading what the real `ss` or `netstat` would print
// for them. These tests read the real machine, its /proc and its accounts, and
// expect whatever else they find there: a router running on it is never one
// of their children, by name, pid or account.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/peer_action.hpp"
#include "os/accounts.hpp"
#include "scan/scanner.hpp"
#include "store/enforcer.hpp"
#include "store/store_fixture.hpp"

extern char** environ;

namespace ondrel::store_test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

const char* const PEER = "198.51.100.7";

fs::path find_sleep() {
    for (const char* dir : {"/usr/bin", "/bin"}) {
        if (fs::exists(fs::path(dir) / "sleep")) {
            return fs::path(dir) / "sleep";
        }
    }
    return "sleep";
}

// The kinds of socket a child is given to hold.
enum class SocketKind {
    ipv4_connection,    // 127.0.0.1 to 127.0.0.1
    ipv6_connection,    // ::1 to ::1
    mapped_connection,  // an IPv6 socket connected to ::ffff:127.0.0.1
    ipv4_listener,      // listening on 0.0.0.0
    udp_socket,         // bound to 127.0.0.1, not connected
    // Connected to a documentation address (198.51.100.7:9), which sends
    // nothing: a peer that is no address of this machine.
    udp_to_another_machine,
    // From and to a non-loopback address of this machine.
    machine_address_connection,
};

bool is_udp(SocketKind kind) {
    return kind == SocketKind::udp_socket || kind == SocketKind::udp_to_another_machine;
}

// A non-loopback IPv4 address of this machine, as text; "" when it has none.
std::string machine_ipv4_address() {
    for (const IpAddress& address : machine_addresses()) {
        const bool ipv4 = address[10] == 0xff && address[11] == 0xff;
        if (ipv4 && !is_loopback(address) && !is_unspecified(address)) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
            return text;
        }
    }
    return "";
}

bool have_ipv6_loopback() {
    const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound =
        probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) {
        ::close(probe);
    }
    return bound;
}

bool is_ipv6(SocketKind kind) {
    return kind == SocketKind::ipv6_connection || kind == SocketKind::mapped_connection;
}

// What a scan needs to know of a socket: the tool's columns for it.
struct SocketView {
    bool udp = false;
    bool listening = false;
    sockaddr_storage local{};
    std::optional<sockaddr_storage> remote;  // none when not connected
};

std::string host_text(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                    sizeof text);
    } else {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                    sizeof text);
    }
    return text;
}

int port_of(const sockaddr_storage& address) {
    return ntohs(address.ss_family == AF_INET
                     ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                     : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

// "127.0.0.1:41000", and IPv6 as ss writes it ("[::1]:41000") or as netstat
// does ("::1:41000"). An unconnected remote end has the port "*".
std::string endpoint_text(const SocketView& socket, const std::optional<sockaddr_storage>& end,
                          bool brackets) {
    const sockaddr_storage& address = end ? *end : socket.local;
    std::string host = end ? host_text(address) : (address.ss_family == AF_INET ? "0.0.0.0" : "::");
    if (brackets && address.ss_family == AF_INET6) {
        host = "[" + host + "]";
    }
    return host + ":" + (end ? std::to_string(port_of(address)) : "*");
}

std::string proc_file(pid_t pid, const char* name) {
    return ondrel::testing::read_file(fs::path("/proc") / std::to_string(pid) / name);
}

// The name ss shows: the kernel's name of the process.
std::string ss_name(pid_t pid) {
    std::string comm = proc_file(pid, "comm");
    if (!comm.empty() && comm.back() == '\n') {
        comm.pop_back();
    }
    return comm;
}

// The name netstat shows: the file name of the program's first argument.
std::string netstat_name(pid_t pid) {
    const std::string cmdline = proc_file(pid, "cmdline");
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    return argv0.substr(argv0.rfind('/') + 1);
}

std::string ss_line(const SocketView& socket, pid_t pid) {
    const char* state = socket.udp && !socket.remote ? "UNCONN"
                        : socket.listening           ? "LISTEN"
                                                     : "ESTAB";
    return std::string(socket.udp ? "udp" : "tcp") + "   " + state + "  0  0  " +
           endpoint_text(socket, socket.local, true) + "  " +
           endpoint_text(socket, socket.remote, true) + "  users:((\"" + ss_name(pid) +
           "\",pid=" + std::to_string(pid) + ",fd=0))\n";
}

std::string netstat_output(const SocketView& socket, pid_t pid) {
    const bool ipv6 = socket.local.ss_family == AF_INET6;
    return "Active Internet connections (servers and established)\n"
           "Proto Recv-Q Send-Q Local Address           Foreign Address         State       "
           "PID/Program name\n" +
           std::string(ipv6 ? "tcp6" : "tcp") + "        0      0 " +
           endpoint_text(socket, socket.local, false) + "  " +
           endpoint_text(socket, socket.remote, false) + "  " +
           (socket.listening ? "LISTEN" : "ESTABLISHED") + " " + std::to_string(pid) + "/" +
           netstat_name(pid) + "\n";
}

enum class Tool { ss, netstat };

class EnforcerTest : public StoreTest {
  protected:
    std::unique_ptr<JSONStore> store = open_store();
    Enforcer enforcer{real_system()};
    std::vector<pid_t> children;
    std::vector<int> sockets;
    ondrel::testing::TempDir bin;

    void SetUp() override { store->set_action_for_peer(PEER, PeerAction::block); }

    void TearDown() override {
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (int fd : sockets) {
            ::close(fd);
        }
    }

    void set_kill_blocked(json::value on) {
        store->edit_config(
            [&](json::object& config) { config["kill_blocked_connections"] = std::move(on); });
    }

    int open_socket(int family, int type) {
        const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            sockets.push_back(fd);
            if (family == AF_INET6) {
                const int off = 0;
                ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            }
        }
        return fd;
    }

    static sockaddr_storage loopback(int family) {
        sockaddr_storage address{};
        if (family == AF_INET) {
            auto& ipv4 = reinterpret_cast<sockaddr_in&>(address);
            ipv4.sin_family = AF_INET;
            ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        } else {
            auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
            ipv6.sin6_family = AF_INET6;
            ipv6.sin6_addr = in6addr_loopback;
        }
        return address;
    }

    // A socket of the kind, open in this process, with close-on-exec set; -1
    // when the machine cannot make one.
    int make_socket(SocketKind kind) {
        if (kind == SocketKind::udp_to_another_machine) {
            const int fd = open_socket(AF_INET, SOCK_DGRAM);
            sockaddr_in peer{};
            peer.sin_family = AF_INET;
            peer.sin_port = htons(9);
            ::inet_pton(AF_INET, "198.51.100.7", &peer.sin_addr);
            return ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 ? fd : -1;
        }
        if (kind == SocketKind::udp_socket) {
            const int fd = open_socket(AF_INET, SOCK_DGRAM);
            sockaddr_storage address = loopback(AF_INET);
            return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in)) == 0 ? fd
                                                                                               : -1;
        }
        const int family = is_ipv6(kind) ? AF_INET6 : AF_INET;
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        const int listener = open_socket(family, SOCK_STREAM);
        sockaddr_storage address = loopback(family);
        if (kind == SocketKind::ipv4_listener) {
            reinterpret_cast<sockaddr_in&>(address).sin_addr.s_addr = htonl(INADDR_ANY);
        } else if (kind == SocketKind::machine_address_connection) {
            const std::string own = machine_ipv4_address();
            if (own.empty()) {
                return -1;
            }
            ::inet_pton(AF_INET, own.c_str(), &reinterpret_cast<sockaddr_in&>(address).sin_addr);
        } else if (kind == SocketKind::mapped_connection) {
            reinterpret_cast<sockaddr_in6&>(address).sin6_addr = in6addr_any;
        }
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener, 4) != 0) {
            return -1;
        }
        if (kind == SocketKind::ipv4_listener) {
            return listener;
        }
        socklen_t bound_length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &bound_length);
        if (kind == SocketKind::mapped_connection) {
            ::inet_pton(AF_INET6, "::ffff:127.0.0.1",
                        &reinterpret_cast<sockaddr_in6&>(address).sin6_addr);
        }
        const int client = open_socket(family, SOCK_STREAM);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            return -1;
        }
        // This process keeps the other end, so the connection stays established.
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            return -1;
        }
        sockets.push_back(accepted);
        return client;
    }

    static SocketView view_of(int fd, SocketKind kind) {
        SocketView view;
        view.udp = is_udp(kind);
        view.listening = kind == SocketKind::ipv4_listener;
        socklen_t length = sizeof view.local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&view.local), &length);
        sockaddr_storage remote{};
        length = sizeof remote;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) == 0) {
            view.remote = remote;
        }
        return view;
    }

    // Starts `program` under the name `argv0` with `held` (when not -1) as its
    // standard input, so that the child holds that socket, and `arguments`
    // after its name. Returns once the child runs the new program.
    pid_t spawn(const fs::path& program, const std::string& argv0, int held = -1,
                const std::vector<std::string>& arguments = {"60"}) {
        const std::string path = program.string();
        std::vector<char*> argv = {const_cast<char*>(argv0.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        if (held >= 0) {
            ::posix_spawn_file_actions_adddup2(&actions, held, 0);
        }
        pid_t pid = 0;
        const int error =
            ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            ADD_FAILURE() << "cannot start " << path;
            return 0;
        }
        children.push_back(pid);
        // posix_spawn returns while the kernel still sets the new program up;
        // its name and arguments are in place once the arguments can be read.
        while (proc_file(pid, "cmdline").empty() && still_running(pid)) {
            ::sched_yield();
        }
        return pid;
    }

    pid_t spawn_sleep() { return spawn(find_sleep(), "sleep"); }

    // A shell script, run through its interpreter, that waits on its standard
    // input. The kernel names the process after the script; netstat shows the
    // interpreter ("sh").
    fs::path waiting_script() {
        const fs::path script = bin.path() / "hold-connection";
        ondrel::testing::write_file(script, "#!/bin/sh\nread -r line\n");
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }

    // The one record that the real scanner makes of the tool's view of the
    // socket that `pid` holds.
    ConnectionRecord scan(Tool tool, const SocketView& socket, pid_t pid) {
        const std::string program = tool == Tool::ss ? "ss" : "netstat";
        const std::string output =
            tool == Tool::ss ? ss_line(socket, pid) : netstat_output(socket, pid);
        System system = real_system();
        system.find_program = [program](const std::string& name) {
            return name == program ? std::optional(name) : std::nullopt;
        };
        system.run_command = [output](const std::vector<std::string>&, const CommandLimit&) {
            return CommandResult{output};
        };
        const std::vector<ConnectionRecord> records =
            ConnectionScanner(system, false).scan().records;
        if (records.size() != 1) {
            ADD_FAILURE() << "the scan gave " << records.size() << " records";
            return {};
        }
        return records.front();
    }

    // A child holding a socket of the kind, and the record a scan makes of it;
    // the record's peer is blocked. Pid 0 when the machine cannot make the socket.
    struct Owner {
        pid_t pid = 0;
        ConnectionRecord record;
    };
    Owner start_owner(SocketKind kind, Tool tool, const fs::path& program,
                      const std::string& argv0) {
        const int held = make_socket(kind);
        if (held < 0) {
            ADD_FAILURE() << "cannot open the socket: " << std::strerror(errno);
            return {};
        }
        const pid_t pid = spawn(program, argv0, held);
        ConnectionRecord record = scan(tool, view_of(held, kind), pid);
        store->set_action_for_peer(peer_ip_for_record(record), PeerAction::block);
        return {pid, std::move(record)};
    }

    // Reaps the child that the enforcer says it signalled; gives the signal that
    // ended it, or 0 for none. A child that was not signalled is left running
    // (the test fails on the result) for TearDown to end.
    int reap_signalled(pid_t pid, const EnforceResult& result) {
        if (pid <= 0 || !result.performed) {
            return 0;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::erase(children, pid);
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    bool still_running(pid_t pid) {
        siginfo_t info{};
        return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    static ConnectionRecord record_for(std::optional<std::int64_t> pid,
                                       std::optional<std::string> name) {
        return make_record(PEER, "ESTAB", "2024-05-01T12:00:00+00:00", pid, std::move(name));
    }

    // The candidate a scan cycle takes of the record under the store lock.
    std::optional<EnforcementCandidate> candidate_of(ConnectionRecord record) const {
        record.action = store->get_action_for_peer(peer_ip_for_record(record));
        return enforcement_candidate(record, store->settings().kill_blocked_connections);
    }

    // Both steps of a scan cycle's enforcement for one record.
    EnforceResult enforce(const ConnectionRecord& record) {
        const std::optional<EnforcementCandidate> candidate = candidate_of(record);
        if (!candidate) {
            return {};
        }
        // No router: whatever runs on this machine changes nothing here.
        MachineView machine(enforcer.system(), std::make_shared<const RouterFinding>());
        return enforcer.maybe_enforce(*candidate, machine);
    }

    // The last step alone, for the owner of a socket of any address.
    static EnforceResult terminate(const ConnectionRecord& record,
                                   const System& system = real_system()) {
        return terminate_owner(record, SocketTables::read(system.roots.proc), system);
    }

    static std::string changed_message(pid_t pid) {
        return "failed to terminate pid " + std::to_string(pid) +
               ": process changed since the scan";
    }
};

TEST_F(EnforcerTest, CasesThatSendNothing) {
    const pid_t child = spawn_sleep();
    const struct {
        const char* name;
        const char* peer;
        std::optional<json::value> kill_blocked;  // none: member absent
        std::optional<std::int64_t> pid;
        std::string message;
    } cases[] = {
        {"peer not blocked", "203.0.113.1", true, child, ""},
        {"kill switch off", PEER, false, child, "block policy logged only"},
        {"kill switch absent", PEER, std::nullopt, child, "block policy logged only"},
        // "Kill Blocked" is read as the check box reads it at start-up: with
        // the switch on, the next test is for the pid.
        {"kill switch null", PEER, nullptr, child, "block policy logged only"},
        {"kill switch 0", PEER, 0, child, "block policy logged only"},
        {"kill switch empty text", PEER, "", child, "block policy logged only"},
        {"kill switch empty array", PEER, json::array(), child, "block policy logged only"},
        {"kill switch empty object", PEER, json::object(), child, "block policy logged only"},
        {"kill switch text yes", PEER, "yes", std::nullopt, "no pid available to terminate"},
        {"kill switch text false", PEER, "false", std::nullopt, "no pid available to terminate"},
        {"kill switch 1", PEER, 1, std::nullopt, "no pid available to terminate"},
        {"kill switch [0]", PEER, json::array{0}, std::nullopt, "no pid available to terminate"},
        {"no pid", PEER, true, std::nullopt, "no pid available to terminate"},
        {"pid 0", PEER, true, 0, "no pid available to terminate"},
        {"negative pid", PEER, true, -1, "no pid available to terminate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kill_blocked) {
            set_kill_blocked(*c.kill_blocked);
        } else {
            store->edit_config([](json::object& config) {
                config = json::object{{"theme", "dark"}};
            });
        }
        auto record = record_for(c.pid, "sleep");
        record.remote_ip = c.peer;
        const EnforceResult result = enforce(record);
        EXPECT_FALSE(result.performed);
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(still_running(child));
    }
}

// The owner is the process that holds the listed socket, whatever name the
// scan showed for it.
TEST_F(EnforcerTest, TerminatesTheProcessThatHoldsTheListedSocket) {
    const fs::path long_named = bin.path() / "sleep-for-a-long-while";
    fs::create_symlink(find_sleep(), long_named);
    // The kernel keeps 15 bytes of a name, here ending inside the "ß".
    const fs::path cut_in_a_character = bin.path() / "datenbank-größe";
    fs::create_symlink(find_sleep(), cut_in_a_character);
    const fs::path script = waiting_script();

    const struct {
        const char* name;
        SocketKind kind;
        Tool tool;
        fs::path program;
        std::string argv0;
        std::string shown;  // the name in the message, as the scan gave it
    } cases[] = {
        {"netstat shows the first word of a name", SocketKind::ipv4_connection, Tool::netstat,
         find_sleep(), "job runner", "job"},
        {"script run through an interpreter", SocketKind::ipv4_connection, Tool::netstat, script,
         script.string(), "sh"},
        {"name longer than the kernel keeps", SocketKind::ipv4_connection, Tool::netstat,
         long_named, long_named.string(), "sleep-for-a-long-while"},
        {"name cut inside a character", SocketKind::ipv4_connection, Tool::ss, cut_in_a_character,
         "sleep", "datenbank-gr\xC3\xB6\xEF\xBF\xBD"},
        {"listening socket", SocketKind::ipv4_listener, Tool::ss, find_sleep(), "sleep", "sleep"},
        {"udp socket", SocketKind::udp_socket, Tool::ss, find_sleep(), "sleep", "sleep"},
    };
    set_kill_blocked(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Owner owner = start_owner(c.kind, c.tool, c.program, c.argv0);
        const EnforceResult result = terminate(owner.record);
        EXPECT_TRUE(result.performed);
        EXPECT_EQ(result.message,
                  "terminated pid " + std::to_string(owner.pid) + " (" + c.shown + ")");
        EXPECT_EQ(reap_signalled(owner.pid, result), SIGTERM);
    }
}

TEST_F(EnforcerTest, FindsTheOwnerOfAnIpv6Socket) {
    const struct {
        const char* name;
        SocketKind kind;
        Tool tool;
    } cases[] = {
        {"IPv6 loopback as ss shows it", SocketKind::ipv6_connection, Tool::ss},
        {"IPv6 loopback as netstat shows it", SocketKind::ipv6_connection, Tool::netstat},
        {"IPv4-mapped as ss shows it", SocketKind::mapped_connection, Tool::ss},
        {"IPv4-mapped as netstat shows it", SocketKind::mapped_connection, Tool::netstat},
    };
    if (!have_ipv6_loopback()) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    set_kill_blocked(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Owner owner = start_owner(c.kind, c.tool, find_sleep(), "sleep");
        const EnforceResult result = terminate(owner.record);
        EXPECT_TRUE(result.performed);
        EXPECT_EQ(result.message, "terminated pid " + std::to_string(owner.pid) + " (sleep)");
        EXPECT_EQ(reap_signalled(owner.pid, result), SIGTERM);
    }
}

TEST_F(EnforcerTest, LeavesAProcessThatDoesNotHoldTheListedSocket) {
    const Owner owner = start_owner(SocketKind::ipv4_connection, Tool::ss, find_sleep(), "sleep");
    // Same name as the owner, but no socket.
    const pid_t stranger = spawn_sleep();
    const struct {
        const char* name;
        pid_t pid;
        const char* proto;
        std::int64_t remote_port_shift;
    } cases[] = {
        {"another process of the same name", stranger, "tcp", 0},
        {"the owner, for a connection it does not hold", owner.pid, "tcp", 1},
        {"the owner, for another protocol", owner.pid, "udp", 0},
    };
    set_kill_blocked(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRecord record = owner.record;
        record.pid = c.pid;
        record.proto = c.proto;
        record.remote_port += c.remote_port_shift;
        const EnforceResult result = terminate(record);
        EXPECT_FALSE(result.performed);
        EXPECT_EQ(result.message, changed_message(c.pid));
        EXPECT_TRUE(still_running(owner.pid));
        EXPECT_TRUE(still_running(stranger));
    }
}

TEST_F(EnforcerTest, AnOwnerThatHasEndedGetsNoSignalAndNoSuccess) {
    set_kill_blocked(true);
    const Owner owner = start_owner(SocketKind::ipv4_connection, Tool::ss, find_sleep(), "sleep");
    const std::string pid = std::to_string(owner.pid);

    const EnforceResult first = terminate(owner.record);
    ASSERT_TRUE(first.performed);
    EXPECT_EQ(first.message, "terminated pid " + pid + " (sleep)");

    // Ended but not yet reaped: the number is still taken, the sockets are gone.
    siginfo_t info{};
    ::waitid(P_PID, owner.pid, &info, WEXITED | WNOWAIT);
    const EnforceResult ended = terminate(owner.record);
    EXPECT_FALSE(ended.performed);
    EXPECT_EQ(ended.message, changed_message(owner.pid));

    EXPECT_EQ(reap_signalled(owner.pid, first), SIGTERM);
    const EnforceResult gone = terminate(owner.record);
    EXPECT_FALSE(gone.performed);
    EXPECT_EQ(gone.message, "failed to terminate pid " + pid + ": [Errno 3] No such process");
}

// The system may refuse either step around the socket check: the pidfd (out
// of descriptors, say) or the signal (the owner changed its credentials, or
// ended just after the check). No success is claimed and the owner keeps
// running.
TEST_F(EnforcerTest, ARefusedPidfdOrSignalIsReportedAsAFailure) {
    const struct {
        const char* name;
        int pin_error;
        int signal_error;
        std::string why;
    } cases[] = {
        {"no pidfd", EMFILE, 0, "[Errno 24] Too many open files"},
        {"signal not permitted", 0, EPERM, "[Errno 1] Operation not permitted"},
        {"ended after the check", 0, ESRCH, "[Errno 3] No such process"},
    };
    set_kill_blocked(true);
    const Owner owner = start_owner(SocketKind::ipv4_connection, Tool::ss, find_sleep(), "sleep");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        System system = real_system();
        system.pin_process = [&c](pid_t pid) {
            PinnedProcess process = pin_process(pid);
            process.error = c.pin_error;
            return process;
        };
        system.send_signal = [&c](const PinnedProcess&, int) { return c.signal_error; };
        const EnforceResult result = terminate(owner.record, system);
        EXPECT_FALSE(result.performed);
        EXPECT_EQ(result.message,
                  "failed to terminate pid " + std::to_string(owner.pid) + ": " + c.why);
        EXPECT_TRUE(still_running(owner.pid));
    }
}

TEST_F(EnforcerTest, RecordsWithoutANameShowUnknown) {
    const struct {
        const char* name;
        std::optional<std::string> recorded;
    } cases[] = {
        {"no name", std::nullopt},
        {"empty name", ""},
    };
    set_kill_blocked(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner = start_owner(SocketKind::ipv4_connection, Tool::ss, find_sleep(), "sleep");
        owner.record.process_name = c.recorded;
        const EnforceResult result = terminate(owner.record);
        EXPECT_TRUE(result.performed);
        EXPECT_EQ(result.message, "terminated pid " + std::to_string(owner.pid) + " (unknown)");
        EXPECT_EQ(reap_signalled(owner.pid, result), SIGTERM);
    }
}

// A socket without a peer, or whose peer address is this machine's own, names
// the router and every local listener: its owner is never signalled, and each
// such peer is told of once while the program runs.
TEST_F(EnforcerTest, NeverSignalsAListenerOrAnAddressOfThisMachine) {
    const struct {
        const char* name;
        SocketKind kind;
        std::string reason;
    } cases[] = {
        {"loopback connection", SocketKind::ipv4_connection, "it is a loopback address"},
        {"listener on all addresses", SocketKind::ipv4_listener, "the socket is listening"},
        {"unconnected udp socket", SocketKind::udp_socket, "the socket is listening"},
        {"connection to an address of this machine", SocketKind::machine_address_connection,
         "it is an address of this machine"},
    };
    set_kill_blocked(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == SocketKind::machine_address_connection && machine_ipv4_address().empty()) {
            continue;  // no address but loopback on this machine
        }
        const Owner owner = start_owner(c.kind, Tool::ss, find_sleep(), "sleep");
        Enforcer fresh(real_system());
        MachineView machine(fresh.system());
        const std::optional<EnforcementCandidate> candidate = candidate_of(owner.record);
        ASSERT_TRUE(candidate.has_value());
        const EnforceResult first = fresh.maybe_enforce(*candidate, machine);
        EXPECT_FALSE(first.performed);
        EXPECT_EQ(first.message, "SIGTERM not sent: " + c.reason);
        const EnforceResult again = fresh.maybe_enforce(*candidate, machine);
        EXPECT_FALSE(again.performed);
        EXPECT_EQ(again.message, "");
        EXPECT_TRUE(still_running(owner.pid));
    }
}

// A blocked address that a listener and a connection share: each is spared
// for its own reason, and each reason is told once.
TEST_F(EnforcerTest, EachReasonToSpareAPeersSocketsIsToldOnce) {
    set_kill_blocked(true);
    store->set_action_for_peer("127.0.0.2", PeerAction::block);
    ConnectionRecord listener = make_record("0.0.0.0", "LISTEN");
    listener.local_ip = "127.0.0.2";
    listener.remote_port = 0;
    ConnectionRecord connection = make_record("127.0.0.2");
    connection.local_ip = "127.0.0.1";
    Enforcer fresh(real_system());
    const struct {
        const ConnectionRecord& record;
        std::string message;
    } sightings[] = {
        {listener, "SIGTERM not sent: the socket is listening"},
        {connection, "SIGTERM not sent: it is a loopback address"},
        {listener, ""},
        {connection, ""},
    };
    for (const auto& sighting : sightings) {
        MachineView machine(fresh.system());
        const std::optional<EnforcementCandidate> candidate = candidate_of(sighting.record);
        ASSERT_TRUE(candidate.has_value());
        EXPECT_EQ(candidate->ip, "127.0.0.2");
        const EnforceResult result = fresh.maybe_enforce(*candidate, machine);
        EXPECT_FALSE(result.performed);
        EXPECT_EQ(result.message, sighting.message);
    }
}

// A socket of the router that shows no process, as the router's sockets do
// for a user who does not run it, is told of as the router's, once.
TEST_F(EnforcerTest, ASocketOfTheRouterWithoutAPidIsToldOfAsTheRouters) {
    const int held = make_socket(SocketKind::udp_to_another_machine);
    if (held < 0) {
        GTEST_SKIP() << "no route to a documentation address on this machine";
    }
    set_kill_blocked(true);
    ConnectionRecord record =
        scan(Tool::ss, view_of(held, SocketKind::udp_to_another_machine), ::getpid());
    record.pid.reset();
    record.process_name.reset();
    store->set_action_for_peer(peer_ip_for_record(record), PeerAction::block);
    FoundRouter on_its_port;
    on_its_port.running = true;
    on_its_port.ports = {{"udp", record.local_port, "I2P Router Transport (SSU2)", false}};
    FoundRouter of_its_account;
    of_its_account.uids = {::geteuid()};  // the owner of the socket this test holds
    const struct {
        const char* name;
        FoundRouter router;
        std::string message;
    } cases[] = {
        {"on a port of the running router", on_its_port,
         "SIGTERM not sent: the socket belongs to the I2P router"},
        {"of the router's account", of_its_account,
         "SIGTERM not sent: the socket belongs to the I2P router"},
        {"no router", FoundRouter{}, "no pid available to terminate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto finding = std::make_shared<RouterFinding>();
        finding->routers = {c.router};
        Enforcer fresh(real_system());
        const std::optional<EnforcementCandidate> candidate = candidate_of(record);
        ASSERT_TRUE(candidate.has_value());
        MachineView machine(fresh.system(), finding);
        EXPECT_EQ(fresh.maybe_enforce(*candidate, machine).message, c.message);
        MachineView next_cycle(fresh.system(), finding);
        const bool told_once = c.message.starts_with("SIGTERM not sent");
        EXPECT_EQ(fresh.maybe_enforce(*candidate, next_cycle).message, told_once ? "" : c.message);
    }
    ::close(held);
}

TEST_F(EnforcerTest, TerminatesTheOwnerOfAConnectionToAnotherMachine) {
    if (make_socket(SocketKind::udp_to_another_machine) < 0) {
        GTEST_SKIP() << "no route to a documentation address on this machine";
    }
    set_kill_blocked(true);
    const Owner owner =
        start_owner(SocketKind::udp_to_another_machine, Tool::ss, find_sleep(), "sleep");
    EXPECT_EQ(peer_ip_for_record(owner.record), "198.51.100.7");
    const EnforceResult result = enforce(owner.record);
    EXPECT_TRUE(result.performed);
    EXPECT_EQ(result.message, "terminated pid " + std::to_string(owner.pid) + " (sleep)");
    EXPECT_EQ(reap_signalled(owner.pid, result), SIGTERM);
}

// Every transport connection of a router is its own: one blocked peer would
// end the whole router. Its process is never signalled, whether it is told
// by its name, by the router's classes on a java command line, or by the
// router's account (here nobody, standing in for i2pd).
TEST_F(EnforcerTest, NeverSignalsTheRouter) {
    if (make_socket(SocketKind::udp_to_another_machine) < 0) {
        GTEST_SKIP() << "no route to a documentation address on this machine";
    }
    set_kill_blocked(true);
    const std::optional<Account> nobody = find_account("nobody");
    const fs::path i2pd = bin.path() / "i2pd";
    fs::create_symlink(find_sleep(), i2pd);
    const fs::path java_dir = bin.path() / "java-router";
    fs::create_directories(java_dir);
    const fs::path java = java_dir / "java";
    fs::copy_file(waiting_script(), java);
    fs::permissions(java, fs::perms::owner_all);
    const struct {
        const char* name;
        fs::path program;
        std::string argv0;
        std::vector<std::string> arguments;
        bool needs_nobody;
    } cases[] = {
        {"i2pd", i2pd, "i2pd", {"60"}, false},
        {"the Java router", java, "java", {"-cp", "i2p.jar", "net.i2p.router.RouterLaunch"}, false},
        {"a process of the router's account",
         "/usr/bin/setpriv",
         "setpriv",
         {"--reuid=nobody", "--regid=nogroup", "--clear-groups", find_sleep().string(), "60"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_nobody && (!nobody || ::geteuid() != 0 || !fs::exists(c.program))) {
            continue;  // cannot switch to nobody here
        }
        const int held = make_socket(SocketKind::udp_to_another_machine);
        ASSERT_GE(held, 0);
        const pid_t pid = spawn(c.program, c.argv0, held, c.arguments);
        // setpriv has become sleep once its name is the kernel's.
        while (c.needs_nobody && ss_name(pid) != "sleep" && still_running(pid)) {
            ::sched_yield();
        }
        const ConnectionRecord record =
            scan(Tool::ss, view_of(held, SocketKind::udp_to_another_machine), pid);

        // The router's configuration and accounts are the test's own; /proc
        // is the machine's, where the child runs.
        ondrel::testing::TempDir elsewhere;
        System system = real_system();
        system.roots.etc = system.roots.var_lib = system.roots.home = elsewhere.path();
        system.find_account = [uid = nobody ? nobody->uid : 65534](const std::string& name) {
            return name == "i2pd" ? std::optional(Account{name, uid, uid, "/"}) : std::nullopt;
        };
        Enforcer fresh(system);
        MachineView machine(fresh.system());
        const std::optional<EnforcementCandidate> candidate = candidate_of(record);
        ASSERT_TRUE(candidate.has_value());
        const EnforceResult first = fresh.maybe_enforce(*candidate, machine);
        EXPECT_FALSE(first.performed);
        EXPECT_EQ(first.message, "SIGTERM not sent: " + std::to_string(pid) + " is the I2P router");
        const EnforceResult again = fresh.maybe_enforce(*candidate, machine);
        EXPECT_FALSE(again.performed);
        EXPECT_EQ(again.message, "");
        EXPECT_TRUE(still_running(pid));
    }
}

}  // namespace
}  // namespace ondrel::store_test
