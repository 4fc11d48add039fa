#pragma once
// Finding the I2P router of this machine as it is really installed: i2pd or the
// Java router, run by the desktop user or by a system account of its own, on
// the ports its configuration names or on the random port it drew at first
// start. Everything is read through a System, so a test points the search at
// a directory tree of its own.

#include <sys/types.h>
#include <unistd.h>

#include <boost/json/object.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/system.hpp"
#include "scan/router_config.hpp"

namespace ondrel {

enum class RouterKind { i2pd, java };

// "i2pd" or "Java I2P router", as the texts of a finding name the kind.
std::string_view router_name(RouterKind kind);
// "i2pd" or "java", as the export names the kind.
std::string_view router_kind_text(RouterKind kind);
// What the connection table says of a process of the router: "I2P Router
// (i2pd)" or "I2P Router (Java)".
std::string_view router_process_description(RouterKind kind);

// The kind of router a process is, from its kernel name and its command line
// (arguments separated by NUL bytes): "i2pd" (or "i2pd-daemon", as newer
// releases name it), or "java" running the router's own classes
// (net.i2p.router). Nothing for any other program.
std::optional<RouterKind> router_kind_of(std::string_view name, std::string_view command_line);

struct RouterPort {
    std::string proto;  // "tcp" or "udp", as in a connection record
    std::int64_t port = 0;
    std::string service_name;
    // A service that programs of this machine connect to (the console, a
    // proxy, SAM ...); a transport port, which peers reach, is none.
    bool service = false;

    bool operator==(const RouterPort&) const = default;
};

struct FoundRouter {
    RouterKind kind = RouterKind::i2pd;
    // The accounts that run it: the owners of its processes and of its
    // sockets, else the system accounts set up for it.
    std::vector<std::string> users;
    // Every socket these accounts own is the router's. The account that runs
    // this program and root are never among them, even when they run the
    // router: they own much else besides.
    std::vector<uid_t> uids;
    std::vector<pid_t> pids;
    // The system path of the configuration read; empty when none was.
    std::filesystem::path config;
    // From the configuration, then from the sockets the router listens on.
    std::vector<RouterPort> ports;
    // A process of it, or a socket of one of its accounts, was seen.
    bool running = false;
    // i2pd's web console as its configuration sets it; i2pd's defaults when
    // no configuration was read, nothing when it is off or for the Java router.
    std::optional<RouterConsoleAccess> console;
    // The Java router's I2PControl as its files set it, with I2PControl's
    // defaults where they do not; nothing for i2pd.
    std::optional<RouterControlAccess> control;

    // The port of that protocol ("tcp" or "udp"), or nullptr.
    const RouterPort* find_port(bool tcp, std::int64_t port) const;
    bool has_pid(std::int64_t pid) const;
    bool has_uid(uid_t uid) const;
};

struct RouterFinding {
    std::vector<FoundRouter> routers;  // none when nothing was found
    // The files, accounts and process table searched, for "No router found".
    std::vector<std::string> looked_in;
    // Configuration files that exist but could not be read or used, named
    // by path and line number, never by their text.
    std::vector<std::string> problems;
    // Router processes not taken as the router, and why: "an i2pd of account
    // nobody is not believed". For the window's details only.
    std::vector<std::string> notes;

    bool any_running() const;
};

// Who to look for. A test names an account of its own machine in place of the
// routers' system accounts.
struct RouterSearch {
    std::vector<std::string> i2pd_accounts = {"i2pd"};
    std::vector<std::string> java_accounts = {"i2psvc"};
    // The account that runs this program: its router processes are believed
    // too, besides those of the accounts above.
    uid_t user = ::geteuid();
};

// One search: the process table, the accounts, the configuration files in
// each router's own search order, and the sockets the router listens on. A
// router process of any other account, or of another network namespace,
// claims nothing: its configuration is not read and its sockets are not the
// router's. Every text of the finding is valid UTF-8.
RouterFinding find_router(const System& system, const RouterSearch& search = {});

// Whether process `pid` is the router, as it is now: a router process by its
// name and command line, one of the finding's router processes, or a process
// of one of its accounts. Read through the system's /proc.
bool is_router_process(const System& system, const RouterFinding& finding, pid_t pid);

// One line for the window: "i2pd as user i2pd, transports TCP 23456 and UDP
// 23456, console 7070 (from /etc/i2pd/i2pd.conf)", or "No router found
// (looked in ...)".
std::string router_summary(const RouterFinding& finding);
// The summary with every port, process and skipped file, one item a line.
std::string router_details(const RouterFinding& finding);
// What the export carries as "router".
boost::json::object router_to_json(const RouterFinding& finding);

}  // namespace ondrel
