/*
 * Gives configuration text to two readers, one for i2pd's file and one for the Java router's, and
 * compares the transport ports and services they report. The i2pd reader is strict: a line it
 * cannot accept yields an error with the line number and nothing else. The Java reader passes over
 * such lines, reports no error and lists no services. A recorded socket listing then ties the i2pd
 * results to what a running router really opened, and the port descriptions are checked for the
 * same wording. The last test finds the configuration path in a process's command line.
 */
#include "scan/router_config.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <set>

#include "scan/classification.hpp"
#include "scan/socket_table_parser.hpp"
#include "support/test_support.hpp"

namespace ondrel {

// Printed in a failure message: which port, on which protocol, under which name.
void PrintTo(const RouterService& service, std::ostream* out) {
    *out << service.proto << " " << service.port << " \"" << service.service_name << "\"";
}

// gtest finds this overload through the namespace of its argument, so it has to stay in ondrel
// itself and not move into the unnamed namespace below.
void PrintTo(const RouterTransport& transport, std::ostream* out) {
    *out << (transport.enabled ? "enabled" : "disabled") << ", port ";
    if (transport.port) {
        *out << *transport.port;
    } else {
        *out << "unknown";
    }
}

namespace {

using testing::read_fixture;

const std::string CONSOLE = "I2P Router Console";
const std::string HTTP_PROXY = "I2P HTTP Proxy";
const std::string SOCKS_PROXY = "I2P SOCKS Proxy";
// Used for two entries: the TCP port and the UDP datagram port one below it.
const std::string SAM = "I2P SAM Bridge";

// The transport is on, but the file does not tell its port, either because none is set or because
// the router draws one at random.
const RouterTransport UNKNOWN_PORT{true, std::nullopt};
// A disabled transport carries no port, even when the file names one.
const RouterTransport DISABLED{false, std::nullopt};

RouterTransport on_port(std::int64_t port) {
    return {true, port};
}

// What i2pd opens with nothing configured, as it did in the namespace.
const std::vector<RouterService> DEFAULT_SERVICES = {
    {"tcp", 7070, CONSOLE}, {"tcp", 4444, HTTP_PROXY}, {"tcp", 4447, SOCKS_PROXY},
    {"tcp", 7656, SAM},     {"udp", 7655, SAM},
};

// The datagram port follows the SAM port, one below it: 7777 over TCP brings 7776 over UDP, just
// as the default 7656 goes with 7655.
std::vector<RouterService> defaults_but_sam(std::int64_t sam_port) {
    return {{"tcp", 7070, CONSOLE},
            {"tcp", 4444, HTTP_PROXY},
            {"tcp", 4447, SOCKS_PROXY},
            {"tcp", sam_port, SAM},
            {"udp", sam_port - 1, SAM}};
}

// One configuration text and all that must be read from it. The services are compared as a vector,
// so their order counts as well.
struct I2pdCase {
    std::string name;
    std::string text;
    RouterTransport tcp;
    RouterTransport udp;
    std::vector<RouterService> services;
};

TEST(RouterI2pdConf, ReadsPortsAsI2pdDoes) {
    // A transport takes its own port first, then the global one, and 0 counts as not set in both
    // places. With a global 23456, an own port of 0 in [ssu2] gives 23456. With a global 0 and
    // 23460 in [ssu2], UDP is on 23460 and the TCP port is unknown. Section names must match
    // exactly, so [ sam ] and [SAM] change nothing.
    const I2pdCase cases[] = {
        {"Debian's shipped file", read_fixture("router/i2pd.conf"), UNKNOWN_PORT, UNKNOWN_PORT,
         DEFAULT_SERVICES},
        {"empty", "", UNKNOWN_PORT, UNKNOWN_PORT, DEFAULT_SERVICES},
        {"both transports on the global port", "port = 23456\n", on_port(23456), on_port(23456),
         DEFAULT_SERVICES},
        {"a transport's own port, the other on the global one",
         "port = 23456\n[ntcp2]\nport = 23460\n", on_port(23460), on_port(23456), DEFAULT_SERVICES},
        {"own port 0 falls back to the global one", "port = 23456\n[ssu2]\nport = 0\n",
         on_port(23456), on_port(23456), DEFAULT_SERVICES},
        {"global port 0 is a random one", "port = 0\n[ssu2]\nport = 23460\n", UNKNOWN_PORT,
         on_port(23460), DEFAULT_SERVICES},
        {"transports disabled", "port = 23456\n[ntcp2]\nenabled = false\n[ssu2]\nenabled = no\n",
         DISABLED, DISABLED, DEFAULT_SERVICES},
        {"comments and blanks anywhere",
         "# port = 1\n\n   # indented\nport = 23456 # mine\n[sam]# the bridge\nport=7777#\n",
         on_port(23456), on_port(23456), defaults_but_sam(7777)},
        {"blanks around '=', tabs and CRLF", "  port\t=\t23456  \r\n[sam]\r\n\tport\t= 7777\r\n",
         on_port(23456), on_port(23456), defaults_but_sam(7777)},
        {"a section's key given whole before any section", "sam.port = 7777\n", UNKNOWN_PORT,
         UNKNOWN_PORT, defaults_but_sam(7777)},
        {"services switched off and on, in every spelling i2pd takes",
         "[http]\nenabled = false\n[httpproxy]\nenabled = Off\n[socksproxy]\nenabled = NO\n"
         "[sam]\nenabled = 0\n[bob]\nenabled = yes\n[i2cp]\nenabled = On\n"
         "[i2pcontrol]\nenabled = TRUE\n",
         UNKNOWN_PORT,
         UNKNOWN_PORT,
         {{"tcp", 2827, "I2P BOB Bridge"},
          {"tcp", 7654, "I2P Client Protocol"},
          {"tcp", 7650, "I2P Control"}}},
        {"an empty value is yes", "[bob]\nenabled =\nport = 2900\n", UNKNOWN_PORT, UNKNOWN_PORT,
         [] {
             // The entry for BOB comes after the defaults, and its port 2900 replaces the usual
             // 2827. The copy leaves the shared list unchanged for the other cases.
             auto services = DEFAULT_SERVICES;
             services.push_back({"tcp", 2900, "I2P BOB Bridge"});
             return services;
         }()},
        {"a service's port 0 is none known",
         "[http]\nport = 0\n",
         UNKNOWN_PORT,
         UNKNOWN_PORT,
         {DEFAULT_SERVICES.begin() + 1, DEFAULT_SERVICES.end()}},
        {"no datagram port below SAM on port 1",
         "[sam]\nport = 1\n",
         UNKNOWN_PORT,
         UNKNOWN_PORT,
         {{"tcp", 7070, CONSOLE},
          {"tcp", 4444, HTTP_PROXY},
          {"tcp", 4447, SOCKS_PROXY},
          {"tcp", 1, SAM}}},
        {"unknown keys and sections are skipped",
         "port = 23456\nipv6 = true\nfuture.option = 1\n[reseed]\nverify = true\n[nosuch]\n"
         "port = 1\n[ sam ]\nport = 1\n[SAM]\nport = 1\n",
         on_port(23456), on_port(23456), DEFAULT_SERVICES},
        {"a minus sign wraps around as in i2pd", "port = -1\n[ntcp2]\nport = -65535\n", on_port(1),
         on_port(65535), DEFAULT_SERVICES},
        {"a plus sign and leading zeros", "port = +00023456\n", on_port(23456), on_port(23456),
         DEFAULT_SERVICES},
        {"the last line needs no newline", "port = 23456", on_port(23456), on_port(23456),
         DEFAULT_SERVICES},
    };
    // Negative ports count back from 65536. In the minus sign case the global -1 becomes 65535,
    // which UDP takes, and -65535 in [ntcp2] becomes 1 for TCP.
    for (const I2pdCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RouterPorts ports = read_i2pd_conf(c.text);
        EXPECT_EQ(ports.error, "");
        EXPECT_EQ(ports.tcp_transport, c.tcp);
        EXPECT_EQ(ports.udp_transport, c.udp);
        // A service without a usable port is left out rather than listed with 0. Port 0 in [http]
        // removes the console, the first default entry. SAM on port 1 loses its datagram entry,
        // which would otherwise land on 0.
        EXPECT_EQ(ports.services, c.services);
    }
}

// i2pd refuses to start on each of these, so no router runs with them.
TEST(RouterI2pdConf, RefusesWhatI2pdRefuses) {
    const std::pair<std::string, std::string> cases[] = {
        {"port = 23456\n; a comment\n", "line 2"},
        {"[sam]\nport = 7777\ngarbage\n", "line 3"},
        {"port = abc\n", "line 1"},
        {"port = 70000\n", "line 1"},
        {"port = 0x5000\n", "line 1"},
        {"port = 23456 23457\n", "line 1"},
        {"port = -65536\n", "line 1"},
        {"[sam]\nport =\n", "line 2"},
        {"[http]\nport = 65536\n", "line 2"},
        {"[sam]\nenabled = maybe\n", "line 2"},
        {"port = 23456\n\nport = 23457\n", "line 3"},
        {"sam.port = 7777\n[sam]\nport = 7778\n", "line 3"},
        // Checked even where the setting would not be used.
        {"[ntcp2]\nenabled = false\nport = abc\n", "line 3"},
        {"[bob]\nport = abc\n", "line 2"},
    };
    for (const auto& [text, where] : cases) {
        SCOPED_TRACE(text);
        const RouterPorts ports = read_i2pd_conf(text);
        // Only the place is looked for, so the rest of the message may be worded freely.
        EXPECT_NE(ports.error.find(where), std::string::npos) << ports.error;
        EXPECT_EQ(ports.tcp_transport, RouterTransport{});
        EXPECT_EQ(ports.udp_transport, RouterTransport{});
        EXPECT_TRUE(ports.services.empty());
    }
}

// Each listener of the real router is one the shipped file names, except the
// two this reader cannot know: the transport port i2pd drew at random (the
// same number over TCP and UDP), and the IRC tunnel from tunnels.conf.
TEST(RouterI2pdConf, ShippedFileNamesTheRealRoutersListeners) {
    // The protocol is part of the key because the same number over TCP and UDP means two sockets.
    std::set<std::pair<std::string, std::int64_t>> listeners;
    for (const ConnectionRecord& record :
         read_ss_output(read_fixture("router/ss_root.txt"), false)) {
        // A UDP socket has no listening state, and ss shows an unconnected one as UNCONN, so both
        // states are taken. The name is optional and must be tested before it is viewed.
        if (record.process_name && record.process_name->view() == "i2pd" &&
            (record.state.view() == "LISTEN" || record.state.view() == "UNCONN")) {
            listeners.emplace(std::string(record.proto.view()), record.local_port);
        }
    }
    const RouterPorts ports = read_i2pd_conf(read_fixture("router/i2pd.conf"));
    for (const RouterService& service : ports.services) {
        // Each service takes its listener out of the set. A result of 0 means the file promised a
        // port the router did not open, and whatever remains at the end was opened without being
        // named.
        EXPECT_EQ(listeners.erase({service.proto, service.port}), 1u) << service.port;
    }
    const std::set<std::pair<std::string, std::int64_t>> rest = {
        {"tcp", 6668}, {"tcp", 20995}, {"udp", 20995}};
    EXPECT_EQ(listeners, rest);
}

// A service on a port the descriptions already name reads the same either way.
TEST(RouterI2pdConf, ServiceNamesAgreeWithThePortDescriptions) {
    // These three are off unless switched on, so enabling them gives the comparison more services
    // to cover.
    const RouterPorts ports = read_i2pd_conf(
        "[bob]\nenabled = true\n[i2cp]\nenabled = true\n[i2pcontrol]\n"
        "enabled = true\n");
    // Services on ports without a description are passed over, as with the console on 7070.
    // Counting the others keeps the test from passing when no port was compared at all.
    int described = 0;
    for (const RouterService& service : ports.services) {
        const auto it = PORT_DESCRIPTIONS.find(service.port);
        if (it != PORT_DESCRIPTIONS.end()) {
            EXPECT_EQ(service.service_name, it->second) << service.port;
            ++described;
        }
    }
    EXPECT_GT(described, 0);
}

// There is no field for services, since this reader must leave that list empty in each case.
struct JavaCase {
    std::string name;
    std::string text;
    RouterTransport tcp;
    RouterTransport udp;
};

TEST(RouterJavaConfig, ReadsTransportPorts) {
    // TCP takes the UDP port unless it is given one of its own. With autoport=true, a leftover TCP
    // port of 23460 loses to the UDP port 23456; without the autoport line, 23460 wins. With
    // autoport=false and no TCP port, the port is unknown. Disabling UDP does not take its number
    // away from TCP.
    const JavaCase cases[] = {
        {"empty", "", UNKNOWN_PORT, UNKNOWN_PORT},
        {"as the router writes it",
         "# NOTE: This I2P config file must use UTF-8 encoding\n"
         "i2np.lastIPChange=1700000000000\n"
         "i2np.ntcp.autoport=true\n"
         "i2np.udp.internalPort=23456\n"
         "i2np.udp.port=23456\n"
         "router.updatePolicy=notify\n",
         on_port(23456), on_port(23456)},
        {"TCP on a port of its own",
         "i2np.udp.port=23456\ni2np.ntcp.autoport=false\n"
         "i2np.ntcp.port=23460\n",
         on_port(23460), on_port(23456)},
        {"autoport wins over a stale TCP port",
         "i2np.udp.port=23456\ni2np.ntcp.autoport=true\ni2np.ntcp.port=23460\n", on_port(23456),
         on_port(23456)},
        {"a TCP port without autoport", "i2np.udp.port=23456\ni2np.ntcp.port=23460\n",
         on_port(23460), on_port(23456)},
        {"no autoport and no TCP port", "i2np.udp.port=23456\ni2np.ntcp.autoport=false\n",
         UNKNOWN_PORT, on_port(23456)},
        {"TCP disabled", "i2np.udp.port=23456\ni2np.ntcp.enable=false\n", DISABLED, on_port(23456)},
        {"UDP disabled, TCP still on its number", "i2np.udp.port=23456\ni2np.udp.enable=FALSE\n",
         on_port(23456), DISABLED},
        {"comments, blanks, CRLF, a later line wins",
         "; old\n# i2np.udp.port=1\n\n  i2np.udp.port = 1111 \r\ni2np.udp.port=23456 # now\r\n",
         on_port(23456), on_port(23456)},
        {"values of the wrong kind keep the default",
         "i2np.udp.port=abc\ni2np.ntcp.port=70000\ni2np.ntcp.enable=maybe\n"
         "i2np.udp.enable=\ni2np.ntcp.autoport=1\n",
         UNKNOWN_PORT, UNKNOWN_PORT},
        {"port 0 and a negative port are none", "i2np.udp.port=0\ni2np.ntcp.port=-5\n",
         UNKNOWN_PORT, UNKNOWN_PORT},
        {"lines that are no setting",
         "i2np.udp.port\n=23456\ngarbage\n\xff\xfe\ni2np.udp.port=23456\n", on_port(23456),
         on_port(23456)},
    };
    for (const JavaCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Where i2pd would refuse, this reader goes on. A repeated key takes the later value, so
        // 1111 gives way to 23456, and a value of the wrong kind is as good as none. A negative
        // port does not wrap around here: -5 simply counts as no port.
        const RouterPorts ports = read_router_config(c.text);
        EXPECT_EQ(ports.error, "");
        EXPECT_EQ(ports.tcp_transport, c.tcp);
        EXPECT_EQ(ports.udp_transport, c.udp);
        EXPECT_TRUE(ports.services.empty());
    }
}

TEST(RouterI2pdCommandLine, FindsTheConfigurationFile) {
    using namespace std::string_literals;
    // The arguments are separated by NUL bytes, and the s suffix keeps those bytes in the string,
    // which would otherwise end at the first one. The first word is the program, so --conf in that
    // place is not an option. One or two dashes are accepted, with the path after "=" or as the
    // next argument, and the last argument needs no closing NUL. An option without a path gives
    // nothing, and --tunconf must not be taken for --conf.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {read_fixture("router/i2pd.cmdline"), "/etc/i2pd/i2pd.conf"},
        {"i2pd\0--conf\0/home/u/my.conf\0"s, "/home/u/my.conf"},
        {"i2pd\0-conf=relative.conf\0"s, "relative.conf"},
        {"i2pd\0-conf\0/x.conf"s, "/x.conf"},
        {"i2pd\0--tunconf=/etc/i2pd/tunnels.conf\0--daemon\0"s, std::nullopt},
        {"i2pd\0--conf=\0"s, std::nullopt},
        {"i2pd\0--conf\0"s, std::nullopt},
        {"--conf=/x.conf\0"s, std::nullopt},
        {"i2pd\0/etc/i2pd/i2pd.conf\0"s, std::nullopt},
        {""s, std::nullopt},
    };
    for (const auto& [cmdline, path] : cases) {
        EXPECT_EQ(i2pd_conf_argument(cmdline), path) << cmdline;
    }
}

}  // namespace
}  // namespace ondrel
