#include "scan/router_console_reader.hpp"

#include "os/http_get.hpp"
#include "os/ip_address.hpp"
#include "scan/router_sessions.hpp"

namespace ondrel {

namespace {

const FoundRouter* router_with_console(const RouterFinding& finding) {
    for (const FoundRouter& router : finding.routers) {
        if (router.kind == RouterKind::i2pd && router.running && router.console) {
            return &router;
        }
    }
    return nullptr;
}

HttpReply fetch(const RouterConsoleAccess& console, const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.time_limit = RouterConsoleReader::TIME_LIMIT;
    request.max_body_bytes = MAX_CONSOLE_PAGE_BYTES;
    if (console.auth) {
        request.user = console.user;
        request.password = console.pass;
    }
    return http_get(request);
}

}  // namespace

std::optional<std::string> console_url(const RouterConsoleAccess& console, std::string_view page,
                                       std::string& refusal) {
    const std::optional<IpAddress> address = ip_address_from_text(console.address);
    if (!address || console.address == "*" ||
        (!is_loopback(*address) && !is_unspecified(*address))) {
        refusal = "its address " + console.address + " is not on this machine's loopback";
        return std::nullopt;
    }
    if (console.port < 1 || console.port > 65535) {
        refusal = "its port is not set";
        return std::nullopt;
    }
    std::string host = console.address;
    const bool ipv6 = host.find(':') != std::string::npos &&
                      !host.starts_with("::ffff:");  // a mapped IPv4 address reads as IPv4
    if (is_unspecified(*address)) {
        host = ipv6 ? "::1" : "127.0.0.1";
    } else if (!ipv6 && host.starts_with("::ffff:")) {
        host = host.substr(7);
    }
    if (host.find('%') != std::string::npos) {
        refusal = "its address " + console.address + " names an interface";
        return std::nullopt;
    }
    std::string url = "http://";
    url += ipv6 ? "[" + host + "]" : host;
    url += ":" + std::to_string(console.port) + "/";
    url += page;
    return url;
}

std::vector<std::string> RouterConsoleReader::read(const RouterFinding& finding,
                                                   std::vector<ConnectionRecord>& records) {
    const FoundRouter* router = router_with_console(finding);
    if (router == nullptr) {
        std::lock_guard<std::mutex> hold(mutex_);
        status_.reset();
        return {};
    }
    const RouterConsoleAccess& console = *router->console;
    std::string refusal;
    const std::optional<std::string> transports_url =
        console_url(console, "?page=transports", refusal);
    if (!transports_url) {
        return _tell("not read: " + refusal);
    }
    const HttpReply transports = fetch(console, *transports_url);
    if (!transports.ok()) {
        return _tell("no answer from " + *transports_url + ": " + transports.failure);
    }
    const std::optional<std::vector<ConsoleSession>> sessions =
        read_transports_page(transports.body);
    if (!sessions) {
        return _tell(*transports_url + " answered with a page in a form not read here");
    }
    add_router_sessions(records, *sessions, *router);

    // The main page's figures are for the status line alone: a main page
    // that does not read leaves the sessions as they are.
    std::optional<ConsoleStatus> status;
    if (const std::optional<std::string> main_url = console_url(console, "", refusal)) {
        const HttpReply main = fetch(console, *main_url);
        if (main.ok()) {
            status = read_main_page(main.body);
        }
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        status_ = std::move(status);
    }
    return _tell("");
}

std::vector<std::string> RouterConsoleReader::_tell(const std::string& problem) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!problem.empty()) {
        status_.reset();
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

std::optional<ConsoleStatus> RouterConsoleReader::status() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return status_;
}

}  // namespace ondrel
