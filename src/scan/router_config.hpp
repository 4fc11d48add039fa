#pragma once
// What an I2P router's own configuration says about the ports it holds: i2pd's
// i2pd.conf and the Java router's router.config. These read text only; finding
// the files and reading them is the caller's part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// The names shown for a router's transport ports, whichever router holds them:
// both routers speak NTCP2 over TCP and SSU2 over UDP.
inline constexpr std::string_view ROUTER_TCP_TRANSPORT_NAME = "I2P Router Transport (NTCP2)";
inline constexpr std::string_view ROUTER_UDP_TRANSPORT_NAME = "I2P Router Transport (SSU2)";

struct RouterTransport {
    bool enabled = true;
    // Absent when the file does not set it: both routers then pick a random
    // port at first start and keep it in their own data, not in this file.
    std::optional<std::int64_t> port;

    bool operator==(const RouterTransport&) const = default;
};

// A port one of the router's local services listens on.
struct RouterService {
    std::string proto;  // "tcp" or "udp", as in a connection record
    std::int64_t port = 0;
    std::string service_name;

    bool operator==(const RouterService&) const = default;
};

// Where i2pd's web console answers, and the login it asks for, from the
// configuration's [http] section.
struct RouterConsoleAccess {
    std::string address = "127.0.0.1";
    std::int64_t port = 7070;
    // Basic authentication, when "auth" is on.
    bool auth = false;
    std::string user = "i2pd";
    std::string pass;

    bool operator==(const RouterConsoleAccess&) const = default;
};

// Where the Java router's I2PControl answers (it is off by default), and the
// password it asks for: I2PControl's own defaults unless its settings say
// otherwise. The password is a secret: it is sent to that address and shown
// nowhere.
struct RouterControlAccess {
    std::string address = "127.0.0.1";
    std::int64_t port = 7650;
    std::string password = "itoopie";

    bool operator==(const RouterControlAccess&) const = default;
};

struct RouterPorts {
    // Why the text describes no router that could start; empty when it does.
    // When set, nothing else is.
    std::string error;
    RouterTransport tcp_transport;
    RouterTransport udp_transport;
    // The enabled services with a known port, in a fixed order.
    std::vector<RouterService> services;
    // i2pd's web console; nothing when it is off (or for the Java router).
    std::optional<RouterConsoleAccess> console;
    // The Java router's I2PControl; nothing for i2pd.
    std::optional<RouterControlAccess> control;
};

// Reads i2pd.conf as i2pd itself does. i2pd refuses to start on a line that is
// not a setting, a section or a comment, on a setting given twice and on a
// value it cannot read, so such a text gives an error naming the line by its
// number and the setting by its name, never quoting the file: it may be any
// file of the user's.
// Settings and sections i2pd does not have are skipped rather than refused,
// since another version of i2pd may have them.
RouterPorts read_i2pd_conf(std::string_view text);

// Reads the Java router's router.config (key=value lines). The Java router
// never refuses this file, so neither does this: a line or value it cannot use
// is skipped and the default kept. The router's services are configured
// elsewhere, so only the transports are given.
RouterPorts read_router_config(std::string_view text);

// The I2PControl settings of one of the Java router's files (router.config,
// or the I2PControl plugin's I2PControl.conf): "i2pcontrol.listen.address",
// "i2pcontrol.listen.port" and "i2pcontrol.password" replace what `access`
// holds; a value that cannot be used is skipped.
void read_i2pcontrol_settings(std::string_view text, RouterControlAccess& access);

// The configuration file named on an i2pd command line, as read from
// /proc/<pid>/cmdline (arguments separated by NUL bytes): "--conf=FILE",
// "--conf FILE" or the same with one dash, as i2pd accepts them. The path is
// given as written; a relative one is relative to the process's directory.
std::optional<std::string> i2pd_conf_argument(std::string_view cmdline);

}  // namespace ondrel
