#include "scan/router_finder.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "core/records.hpp"
#include "os/processes.hpp"
#include "os/socket_tables.hpp"
#include "os/system_files.hpp"
#include "scan/classification.hpp"
#include "scan/router_config.hpp"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

// The Java router's classes: its launcher, and the router run by the service
// wrapper, both start with this.
constexpr std::string_view JAVA_ROUTER_CLASSES = "net.i2p.router";

// A port the router listens on that neither its configuration nor the port
// descriptions name.
constexpr std::string_view UNNAMED_ROUTER_SERVICE = "I2P Router Service";

// What to search for one kind of router.
struct KindSearch {
    RouterKind kind;
    // Refers to a list inside the caller's RouterSearch, which must outlive this struct.
    const std::vector<std::string>& accounts;
    // Below the home directory, then the system's own place.
    fs::path home_config;
    fs::path system_config;
    // The reader for this router's file format; an error in its result makes search_kind go on to
    // the next file.
    RouterPorts (*read_config)(std::string_view text);
};

// The routers' accounts of this machine, each looked up once a search.
using RouterAccounts = std::vector<Account>;

RouterAccounts find_router_accounts(const System& system, const RouterSearch& search) {
    RouterAccounts accounts;
    for (const auto* names : {&search.i2pd_accounts, &search.java_accounts}) {
        for (const std::string& name : *names) {
            if (std::optional<Account> account = system.find_account(name)) {
                accounts.push_back(std::move(*account));
            }
        }
    }
    return accounts;
}

const Account* account_named(const RouterAccounts& accounts, const std::string& name) {
    for (const Account& account : accounts) {
        if (account.name == name) {
            return &account;
        }
    }
    return nullptr;
}

bool is_router_account(const RouterAccounts& accounts, uid_t uid) {
    return std::any_of(accounts.begin(), accounts.end(),
                       [uid](const Account& account) { return account.uid == uid; });
}

// A router process found in the process table and believed.
struct RouterProcess {
    ProcessInfo process;
    RouterKind kind;
    // Kept so that running_i2pd_config can look for a configuration path in it without reading
    // /proc again.
    std::string command_line;
};

// The account that runs this program, and root, own far more than a router:
// their sockets are told apart by process, never by owner.
bool is_shared_account(uid_t uid, const RouterSearch& search) {
    return uid == 0 || uid == search.user;
}

// A path or any other text of the system, as a message may carry it.
std::string shown(const fs::path& path) {
    return to_valid_utf8(path.native());
}

// Keeps the order of first insertion, which the configuration search and the displayed lists
// depend on.
template <typename T>
void add_once(std::vector<T>& items, const T& item) {
    if (std::find(items.begin(), items.end(), item) == items.end()) {
        items.push_back(item);
    }
}

void add_port(FoundRouter& router, RouterPort port) {
    // When the configuration names TCP 7070, a listener found later on TCP 7070 is dropped and the
    // configured name stays. UDP 7070 would still be added, because the protocol is part of the
    // match.
    if (router.find_port(port.proto == "tcp", port.port) == nullptr) {
        router.ports.push_back(std::move(port));
    }
}

// The ports of a configuration: the transports whose port it names, and the
// services it enables.
void add_configured_ports(FoundRouter& router, const RouterPorts& ports) {
    // An enabled transport without a port in the file adds nothing here; its listening socket can
    // still supply the number later.
    if (ports.tcp_transport.enabled && ports.tcp_transport.port) {
        add_port(router,
                 {"tcp", *ports.tcp_transport.port, std::string(ROUTER_TCP_TRANSPORT_NAME), false});
    }
    if (ports.udp_transport.enabled && ports.udp_transport.port) {
        add_port(router,
                 {"udp", *ports.udp_transport.port, std::string(ROUTER_UDP_TRANSPORT_NAME), false});
    }
    for (const RouterService& service : ports.services) {
        add_port(router, {service.proto, service.port, service.service_name, true});
    }
}

// A listener the configuration did not name. A router binds its services to
// loopback and its transports to an address peers can reach, so that is what
// tells them apart: a transport port drawn at random is found here.
RouterPort listened_port(const SocketTables::Socket& socket) {
    RouterPort port{socket.tcp ? "tcp" : "udp", socket.local.port, "", false};
    if (is_loopback(socket.local.address)) {
        // The lookup goes by number alone, so TCP and UDP share one description.
        const auto described = PORT_DESCRIPTIONS.find(port.port);
        port.service_name = described != PORT_DESCRIPTIONS.end()
                                ? described->second
                                : std::string(UNNAMED_ROUTER_SERVICE);
        port.service = true;
    } else {
        port.service_name =
            std::string(socket.tcp ? ROUTER_TCP_TRANSPORT_NAME : ROUTER_UDP_TRANSPORT_NAME);
    }
    return port;
}

// The configuration named on the command line of a running i2pd, as the
// system knows its path: a relative one is relative to the process's directory.
std::optional<fs::path> running_i2pd_config(const RouterProcess& found) {
    std::optional<std::string> argument = i2pd_conf_argument(found.command_line);
    if (!argument) {
        return std::nullopt;
    }
    fs::path path(*argument);
    if (path.is_relative()) {
        // The kernel's cwd link stands for the process's directory: "conf/i2pd.conf" given to pid
        // 812 becomes /proc/812/cwd/conf/i2pd.conf.
        path = fs::path("/proc") / std::to_string(found.process.pid) / "cwd" / path;
    }
    return path;
}

std::string account_name(const System& system, uid_t uid) {
    if (system.find_account_by_uid) {
        if (std::optional<Account> account = system.find_account_by_uid(uid)) {
            return to_valid_utf8(account->name);
        }
    }
    return "uid " + std::to_string(uid);
}

// Why a configuration file was not used, naming the file and nothing of its
// text; nothing for a file that is not there.
std::optional<std::string> file_problem(const SystemFile& file) {
    if (file.error == ENOENT || file.error == ENOTDIR) {
        return std::nullopt;
    }
    if (file.error != 0) {
        return "Could not read " + shown(file.path) + ": " +
               to_valid_utf8(std::strerror(file.error));
    }
    switch (file.refusal) {
        case FileRefusal::not_regular:
            return "Could not read " + shown(file.path) + ": not a regular file";
        case FileRefusal::too_large:
            return "Skipped " + shown(file.path) + ": larger than 1 MiB";
        case FileRefusal::none:
            break;
    }
    return std::nullopt;
}

// The I2PControl plugin keeps its settings beside the router's, in a file of
// its own that wins over router.config.
void read_control_plugin_settings(const System& system, FoundRouter& router,
                                  RouterFinding& finding) {
    if (router.config.empty()) {
        return;
    }
    const fs::path path =
        router.config.parent_path() / "plugins" / "I2PControl" / "I2PControl.conf";
    const SystemFile file = read_system_file(system.roots, path);
    if (file.read()) {
        read_i2pcontrol_settings(file.text, *router.control);
    } else if (std::optional<std::string> problem = file_problem(file)) {
        add_once(finding.problems, *problem);
    }
}

FoundRouter search_kind(const System& system, const RouterSearch& user,
                        const RouterAccounts& accounts, const KindSearch& search,
                        const std::vector<RouterProcess>& processes, const SocketTables& tables,
                        RouterFinding& finding) {
    FoundRouter router;
    router.kind = search.kind;
    if (router.kind == RouterKind::i2pd) {
        router.console = RouterConsoleAccess{};
    } else {
        router.control = RouterControlAccess{};
    }

    std::vector<std::string> account_names;
    for (const std::string& name : search.accounts) {
        if (const Account* account = account_named(accounts, name)) {
            account_names.push_back(to_valid_utf8(account->name));
            if (!is_shared_account(account->uid, user)) {
                add_once(router.uids, account->uid);
            }
        }
    }

    std::vector<fs::path> configs;
    std::vector<uid_t> owners;
    for (const RouterProcess& found : processes) {
        if (found.kind != search.kind) {
            continue;
        }
        router.pids.push_back(found.process.pid);
        add_once(owners, found.process.uid);
        if (!is_shared_account(found.process.uid, user)) {
            add_once(router.uids, found.process.uid);
        }
        if (search.kind == RouterKind::i2pd) {
            if (std::optional<fs::path> config = running_i2pd_config(found)) {
                add_once(configs, *config);
            }
        }
    }
    add_once(configs, search.home_config);
    add_once(configs, search.system_config);

    // Its sockets: those of its accounts, which every user sees, and those its
    // processes hold, which only their owner and root may look into.
    std::unordered_set<std::uint64_t> held;
    for (pid_t pid : router.pids) {
        HeldSockets sockets = read_held_sockets(system.roots.proc, pid);
        held.merge(sockets.inodes);
    }
    std::vector<const SocketTables::Socket*> own;
    for (const SocketTables::Socket& socket : tables.sockets()) {
        if (router.has_uid(socket.uid) || held.contains(socket.inode)) {
            own.push_back(&socket);
            add_once(owners, socket.uid);
        }
    }
    router.running = !router.pids.empty() || !own.empty();

    for (const fs::path& path : configs) {
        add_once(finding.looked_in, shown(path));
        const SystemFile file = read_system_file(system.roots, path);
        if (!file.read()) {
            if (std::optional<std::string> problem = file_problem(file)) {
                add_once(finding.problems, *problem);
            }
            continue;
        }
        const RouterPorts ports = search.read_config(file.text);
        if (!ports.error.empty()) {
            add_once(finding.problems, "Skipped " + shown(file.path) + ": " + ports.error);
            continue;
        }
        router.config = file.path;
        add_configured_ports(router, ports);
        router.console = ports.console;
        router.control = ports.control;
        break;
    }
    if (router.control) {
        read_control_plugin_settings(system, router, finding);
    }

    // The listeners the configuration did not name, in protocol and port order.
    std::vector<const SocketTables::Socket*> listeners;
    std::copy_if(own.begin(), own.end(), std::back_inserter(listeners),
                 [](const SocketTables::Socket* socket) { return socket->listening; });
    std::sort(listeners.begin(), listeners.end(), [](const auto* a, const auto* b) {
        return std::pair(!a->tcp, a->local.port) < std::pair(!b->tcp, b->local.port);
    });
    for (const SocketTables::Socket* socket : listeners) {
        add_port(router, listened_port(*socket));
    }

    if (router.running) {
        for (uid_t uid : owners) {
            add_once(router.users, account_name(system, uid));
        }
    } else {
        router.users = account_names;
    }
    for (const std::string& name : search.accounts) {
        add_once(finding.looked_in, "account " + to_valid_utf8(name));
    }
    return router;
}

}  // namespace

// The wording for the summary and the details; the export takes its shorter form from
// router_kind_text.
std::string_view router_name(RouterKind kind) {
    return kind == RouterKind::i2pd ? "i2pd" : "Java I2P router";
}

std::string_view router_kind_text(RouterKind kind) {
    return kind == RouterKind::i2pd ? "i2pd" : "java";
}

std::string_view router_process_description(RouterKind kind) {
    return kind == RouterKind::i2pd ? "I2P Router (i2pd)" : "I2P Router (Java)";
}

std::optional<RouterKind> router_kind_of(std::string_view name, std::string_view command_line) {
    if (name == "i2pd" || name == "i2pd-daemon") {
        return RouterKind::i2pd;
    }
    if (name == "java" && command_line.find(JAVA_ROUTER_CLASSES) != std::string_view::npos) {
        return RouterKind::java;
    }
    return std::nullopt;
}

const RouterPort* FoundRouter::find_port(bool tcp, std::int64_t number) const {
    const std::string_view proto = tcp ? "tcp" : "udp";
    for (const RouterPort& port : ports) {
        // Both parts must match, as one number can be open on TCP and UDP at once. The pointer
        // returned refers into ports and becomes invalid when that vector grows.
        if (port.port == number && port.proto == proto) {
            return &port;
        }
    }
    return nullptr;
}

bool FoundRouter::has_pid(std::int64_t pid) const {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

bool FoundRouter::has_uid(uid_t uid) const {
    return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

bool RouterFinding::any_running() const {
    return std::any_of(routers.begin(), routers.end(),
                       [](const FoundRouter& router) { return router.running; });
}

RouterFinding find_router(const System& system, const RouterSearch& search) {
    RouterFinding finding;
    const SystemRoots& roots = system.roots;

    const RouterAccounts accounts = find_router_accounts(system, search);
    std::vector<RouterProcess> processes;
    for (ProcessInfo& process : list_processes(roots.proc)) {
        // Only the names a router runs under are worth their command line.
        if (process.name != "i2pd" && process.name != "i2pd-daemon" && process.name != "java") {
            continue;
        }
        std::string command_line = read_command_line(roots.proc, process.pid);
        const std::optional<RouterKind> kind = router_kind_of(process.name, command_line);
        if (!kind) {
            continue;
        }
        // Any account may start a program of that name, pointed at a file
        // of its own: only the router's accounts and this user's are believed.
        const std::string name(router_name(*kind));
        if (process.uid != search.user && !is_router_account(accounts, process.uid)) {
            add_once(finding.notes, std::string(*kind == RouterKind::i2pd ? "an " : "a ") + name +
                                        " of account " + account_name(system, process.uid) +
                                        " is not believed");
            continue;
        }
        // The sockets of another network namespace are in no table this
        // program reads.
        if (in_own_network_namespace(roots.proc, process.pid) == false) {
            add_once(finding.notes, name + " " + std::to_string(process.pid) +
                                        " runs in another network namespace: its sockets "
                                        "are not seen here");
            continue;
        }
        processes.push_back({std::move(process), *kind, std::move(command_line)});
    }
    finding.looked_in.push_back("router processes in /proc");
    const SocketTables tables = SocketTables::read(roots.proc);

    const KindSearch kinds[] = {
        {RouterKind::i2pd, search.i2pd_accounts, roots.home / ".i2pd" / "i2pd.conf",
         "/var/lib/i2pd/i2pd.conf", &read_i2pd_conf},
        {RouterKind::java, search.java_accounts, roots.home / ".i2p" / "router.config",
         "/var/lib/i2p/i2p-config/router.config", &read_router_config},
    };
    for (const KindSearch& kind : kinds) {
        FoundRouter router =
            search_kind(system, search, accounts, kind, processes, tables, finding);
        if (router.running || !router.users.empty() || !router.config.empty()) {
            finding.routers.push_back(std::move(router));
        }
    }
    return finding;
}

bool is_router_process(const System& system, const RouterFinding& finding, pid_t pid) {
    for (const FoundRouter& router : finding.routers) {
        // The cheapest test comes first: a pid in the finding needs no read of /proc.
        if (router.has_pid(pid)) {
            return true;
        }
    }
    const std::optional<ProcessInfo> process = read_process(system.roots.proc, pid);
    // The process has ended or cannot be read, so nothing more can be said of it.
    if (!process) {
        return false;
    }
    for (const FoundRouter& router : finding.routers) {
        if (router.has_uid(process->uid)) {
            return true;
        }
    }
    // Reached when neither pid nor account matched, for example for a router started after the
    // finding was made. The command line is read only for java, since router_kind_of ignores it
    // for other names.
    const std::string command_line =
        process->name == "java" ? read_command_line(system.roots.proc, pid) : std::string();
    return router_kind_of(process->name, command_line).has_value();
}

}  // namespace ondrel
