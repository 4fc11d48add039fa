/*
 * Picks one i2pd router out of a finding, downloads its console pages over loopback and turns them
 * into connection records, per-peer texts and status figures. A reading chooses the router, builds
 * a URL from its configured address, fetches and parses the transports page, then tries the main
 * page, whose failure is tolerated. Texts and figures are shared under one mutex, which is not
 * held during a fetch, so lookups from other threads need not wait for the console. Once a router
 * is chosen, each outcome passes through _tell, which drops old results on a problem and logs
 * changes.
 */
#include "scan/router_console_reader.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "os/http_get.hpp"
#include "os/ip_address.hpp"
#include "os/network_namespace.hpp"
#include "scan/router_sessions.hpp"

namespace ondrel {

namespace {

// The key is the address's bytes, not its text, so different spellings meet in one map entry:
// "::1" and "0:0:0:0:0:0:0:1" give the same key. Text that is no address gives none.
std::optional<std::string> address_key(std::string_view ip) {
    const std::optional<IpAddress> address = ip_address_from_text(ip);
    if (!address) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(address->data()), address->size());
}

// Sessions with one peer gather in page order under one key. A session whose address does not
// parse is left out here, without affecting the others.
std::map<std::string, std::string, std::less<>> texts_by_peer(
    const std::vector<ConsoleSession>& sessions) {
    std::map<std::string, std::string, std::less<>> texts;
    for (const ConsoleSession& session : sessions) {
        if (std::optional<std::string> key = address_key(session.address)) {
            // operator[] creates an empty text for a peer's first session, so the emptiness test
            // puts "; " between texts and not before the first.
            std::string& text = texts[*key];
            if (!text.empty()) {
                text += "; ";
            }
            text += router_peer_text(
                {SharedText(session.transport), SharedText(session.peer_hash), session.outgoing});
        }
    }
    return texts;
}

}  // namespace

// One process in our namespace settles it. Unreadable namespaces count neither way: with one
// process unreadable and one elsewhere the answer is false, with all unreadable it is true.
bool shares_our_network(const FoundRouter& router, const std::filesystem::path& proc) {
    const std::optional<std::string> ours = own_network_namespace(proc);
    if (!ours) {
        return true;
    }
    bool any_elsewhere = false;
    for (const pid_t pid : router.pids) {
        const std::optional<std::string> theirs = network_namespace_of(proc, pid);
        // `ours` holds a value by now, so an unreadable `theirs` cannot compare equal to it.
        if (theirs == ours) {
            return true;
        }
        any_elsewhere = any_elsewhere || theirs.has_value();
    }
    return !any_elsewhere;
}

namespace {

const FoundRouter* router_with_console(const RouterFinding& finding,
                                       const std::filesystem::path& proc) {
    for (const FoundRouter& router : finding.routers) {
        // read() dereferences the console without a test of its own and relies on the check here.
        // The namespace test comes last, so /proc is consulted just for routers that pass the
        // cheaper tests.
        if (router.kind == RouterKind::i2pd && router.running && router.console &&
            shares_our_network(router, proc)) {
            return &router;
        }
    }
    return nullptr;
}

// The time limit is set per request, so the two pages of a reading each get their own 2000 ms.
HttpReply fetch(const System& system, const RouterConsoleAccess& console, const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.time_limit = RouterConsoleReader::TIME_LIMIT;
    request.max_body_bytes = MAX_CONSOLE_PAGE_BYTES;
    if (console.auth) {
        request.user = console.user;
        request.password = console.pass;
    }
    return system.http_get(request);
}

// A mapped IPv4 address reads as IPv4.
bool reads_as_ipv4(const IpAddress& address) {
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.data(), prefix, sizeof prefix) == 0;
}

// The IPv4 bytes are the last four of the sixteen, after the 12-byte mapped prefix. The buffer has
// the IPv6 length, which also holds any IPv4 text.
std::string canonical_text(const IpAddress& address, bool ipv4) {
    char text[INET6_ADDRSTRLEN] = {};
    if (ipv4) {
        ::inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
    } else {
        ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
    }
    return text;
}

}  // namespace

std::optional<std::string> console_url(const RouterConsoleAccess& console, std::string_view page,
                                       std::string& refusal) {
    // The address is the router's file text: only its canonical form, made
    // from the bytes it names, goes into the URL or a message.
    if (console.address.find('%') != std::string::npos) {
        refusal = "its address names an interface";
        return std::nullopt;
    }
    const std::optional<IpAddress> address = ip_address_from_text(console.address);
    if (!address || console.address == "*") {
        refusal = "its address is not an IP address";
        return std::nullopt;
    }
    const bool ipv4 = reads_as_ipv4(*address);
    if (!is_loopback(*address) && !is_unspecified(*address)) {
        refusal =
            "its address " + canonical_text(*address, ipv4) + " is not on this machine's loopback";
        return std::nullopt;
    }
    if (console.port < 1 || console.port > 65535) {
        refusal = "its port is not set";
        return std::nullopt;
    }
    std::string url = "http://";
    if (is_unspecified(*address)) {
        url += ipv4 ? "127.0.0.1" : "[::1]";
    } else if (ipv4) {
        url += canonical_text(*address, true);
    } else {
        // The brackets keep the colons of an IPv6 address apart from the one before the port.
        url += "[" + canonical_text(*address, false) + "]";
    }
    url += ":" + std::to_string(console.port) + "/";
    url += page;
    return url;
}

std::vector<std::string> RouterConsoleReader::read(const RouterFinding& finding,
                                                   std::vector<ConnectionRecord>& records) {
    const FoundRouter* router = router_with_console(finding, system_.roots.proc);
    if (router == nullptr) {
        // told_problem_ stays as it is, so a router that goes away and returns with the same
        // problem is not logged again.
        std::lock_guard<std::mutex> hold(mutex_);
        status_.reset();
        peer_texts_.clear();
        return {};
    }
    const RouterConsoleAccess& console = *router->console;
    std::string refusal;
    const std::optional<std::string> transports_url =
        console_url(console, "?page=transports", refusal);
    if (!transports_url) {
        return _tell("not read: " + refusal);
    }
    const HttpReply transports = fetch(system_, console, *transports_url);
    if (!transports.ok()) {
        return _tell("no answer from " + *transports_url + ": " + transports.failure);
    }
    const std::optional<std::vector<ConsoleSession>> sessions =
        read_transports_page(transports.body);
    if (!sessions) {
        return _tell(*transports_url + " answered with a page in a form not read here");
    }
    // Records are added after the whole page has parsed, so a failed reading leaves them
    // untouched.
    add_router_sessions(records, *sessions, *router);
    std::map<std::string, std::string, std::less<>> peer_texts = texts_by_peer(*sessions);

    // The main page's figures are for the status line alone: a main page
    // that does not read leaves the sessions as they are.
    std::optional<ConsoleStatus> status;
    if (const std::optional<std::string> main_url = console_url(console, "", refusal)) {
        const HttpReply main = fetch(system_, console, *main_url);
        if (main.ok()) {
            status = read_main_page(main.body);
        }
    }
    {
        // The block must end before _tell, which locks the same non-recursive mutex. An empty
        // `status` replaces the old figures too, so a failed main page does not leave stale ones.
        std::lock_guard<std::mutex> hold(mutex_);
        status_ = std::move(status);
        peer_texts_ = std::move(peer_texts);
    }
    return _tell("");
}

// The caller must not hold the mutex. Problems "", "X", "X", "" in successive readings log
// nothing, the problem, nothing, and the recovery. A different problem is logged at once, without
// a recovery line between.
std::vector<std::string> RouterConsoleReader::_tell(const std::string& problem) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!problem.empty()) {
        status_.reset();
        peer_texts_.clear();
    }
    if (problem == told_problem_) {
        return {};
    }
    const bool recovered = problem.empty();
    told_problem_ = problem;
    if (recovered) {
        return {"Router console: sessions read again"};
    }
    return {"Router console: " + problem + "; its sessions are not listed"};
}

// Gives a copy, because another thread's read() may replace the map as soon as the lock is
// released.
std::string RouterConsoleReader::peer_text(std::string_view ip) const {
    const std::optional<std::string> key = address_key(ip);
    if (!key) {
        return {};
    }
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = peer_texts_.find(*key);
    return found == peer_texts_.end() ? std::string() : found->second;
}

std::optional<ConsoleStatus> RouterConsoleReader::status() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return status_;
}

}  // namespace ondrel
