// How a router finding reads: the status line's summary, its tooltip's
// details and the export's member.

#include <boost/json/array.hpp>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "scan/router_finder.hpp"

namespace ondrel {

namespace json = boost::json;

namespace {

// The text of last_between stands only before the final item, so three items with ", " and " and "
// read "a, b and c", and two read "a and b". One item comes back bare and an empty list gives
// empty text, which is why callers test for emptiness before they add words around it.
std::string join(const std::vector<std::string>& items, std::string_view between,
                 std::string_view last_between) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += i + 1 == items.size() ? last_between : between;
        }
        text += items[i];
    }
    return text;
}

// Gives "UDP 23456" for a port of proto "udp" and number 23456.
std::string port_text(const RouterPort& port) {
    std::string proto = port.proto;
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char may hold.
    std::transform(proto.begin(), proto.end(), proto.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return proto + " " + std::to_string(port.port);
}

// Builds the clause for one router; router_summary joins the clauses with semicolons. A router
// that is not running returns early with only its accounts and configuration path, even when the
// configuration filled its ports.
std::string one_router_summary(const FoundRouter& router) {
    std::string text(router_name(router.kind));
    if (!router.running) {
        text += " not running";
        // Collects the parts first so that the parentheses appear only when there is something to
        // put in them, as in "i2pd not running (user i2pd, from /var/lib/i2pd/i2pd.conf)".
        std::vector<std::string> what;
        if (!router.users.empty()) {
            what.push_back("user " + join(router.users, ", ", " and "));
        }
        if (!router.config.empty()) {
            // A path on Linux may hold any bytes, while this text also goes into the JSON export,
            // so it is made valid UTF-8 here.
            what.push_back("from " + to_valid_utf8(router.config.native()));
        }
        if (!what.empty()) {
            text += " (" + join(what, ", ", ", ") + ")";
        }
        return text;
    }
    if (!router.users.empty()) {
        text += " as user " + join(router.users, ", ", " and ");
    }
    std::vector<std::string> transports;
    const RouterPort* console = nullptr;
    // Every port without the service flag counts as a transport. Of the services only the first
    // TCP console is named; the others appear in router_details alone.
    for (const RouterPort& port : router.ports) {
        if (!port.service) {
            transports.push_back(port_text(port));
        } else if (console == nullptr && port.proto == "tcp" &&
                   port.service_name == "I2P Router Console") {
            console = &port;
        }
    }
    // A router can run with no transport port found, when neither its configuration nor a
    // listening socket gave one, so the line says so instead of leaving the transports out.
    if (transports.empty()) {
        text += ", transport port not known";
    } else {
        text += transports.size() == 1 ? ", transport " : ", transports ";
        text += join(transports, ", ", " and ");
    }
    if (console != nullptr) {
        text += ", console " + std::to_string(console->port);
    }
    if (!router.config.empty()) {
        text += " (from " + to_valid_utf8(router.config.native()) + ")";
    }
    return text;
}

}  // namespace

std::string router_summary(const RouterFinding& finding) {
    if (finding.routers.empty()) {
        return "No router found (searched " + join(finding.looked_in, ", ", ", ") + ")";
    }
    std::vector<std::string> routers;
    for (const FoundRouter& router : finding.routers) {
        routers.push_back(one_router_summary(router));
    }
    return join(routers, "; ", "; ");
}

// Starts with the summary line and puts each further item on a line of its own with a leading
// newline, so the text never ends in an empty line.
std::string router_details(const RouterFinding& finding) {
    std::string text = router_summary(finding);
    for (const FoundRouter& router : finding.routers) {
        const std::string name(router_name(router.kind));
        if (!router.pids.empty()) {
            std::vector<std::string> pids;
            for (pid_t pid : router.pids) {
                pids.push_back(std::to_string(pid));
            }
            text += "\n" + name + " processes: " + join(pids, ", ", ", ");
        }
        for (const RouterPort& port : router.ports) {
            text += "\n" + name + " port " + port_text(port) + ": " + port.service_name;
        }
    }
    // The notes on processes that were not believed are shown only here; router_to_json does not
    // carry them.
    for (const std::string& note : finding.notes) {
        text += "\n" + note;
    }
    text += "\nSearched: " + join(finding.looked_in, ", ", ", ");
    for (const std::string& problem : finding.problems) {
        text += "\n" + problem;
    }
    return text;
}

// Carries the summary text along with the separate fields. The routers' uids and their console and
// control access settings stay out of it.
boost::json::object router_to_json(const RouterFinding& finding) {
    namespace json = boost::json;
    json::array routers;
    for (const FoundRouter& router : finding.routers) {
        json::array users(router.users.begin(), router.users.end());
        json::array pids;
        for (pid_t pid : router.pids) {
            pids.push_back(pid);
        }
        json::array ports;
        for (const RouterPort& port : router.ports) {
            ports.push_back(json::object{{"proto", port.proto},
                                         {"port", port.port},
                                         {"service_name", port.service_name},
                                         {"service", port.service}});
        }
        // Stays a JSON null when no configuration was read, so a reader can tell that from a path.
        json::value config = nullptr;
        if (!router.config.empty()) {
            config = to_valid_utf8(router.config.native());
        }
        routers.push_back(json::object{{"kind", router_kind_text(router.kind)},
                                       {"running", router.running},
                                       {"users", std::move(users)},
                                       {"pids", std::move(pids)},
                                       {"config", std::move(config)},
                                       {"ports", std::move(ports)}});
    }
    return json::object{
        {"summary", router_summary(finding)},
        {"routers", std::move(routers)},
        {"looked_in", json::array(finding.looked_in.begin(), finding.looked_in.end())},
        {"problems", json::array(finding.problems.begin(), finding.problems.end())},
    };
}

}  // namespace ondrel
