#include "scan/router_config.hpp"

#include <map>
#include <stdexcept>

#include "core/text.hpp"

namespace ondrel {

namespace {

// One of i2pd's client services, with the defaults i2pd documents for it.
struct I2pdService {
    std::string_view section;
    bool enabled_by_default;
    std::int64_t default_port;
    std::string_view service_name;
};

// Where a port is already described for the Java router, the same name is used
// here, so that a service reads the same whichever router offers it.
constexpr I2pdService I2PD_SERVICES[] = {
    {"http", true, 7070, "I2P Router Console"},    {"httpproxy", true, 4444, "I2P HTTP Proxy"},
    {"socksproxy", true, 4447, "I2P SOCKS Proxy"}, {"sam", true, 7656, "I2P SAM Bridge"},
    {"bob", false, 2827, "I2P BOB Bridge"},        {"i2cp", false, 7654, "I2P Client Protocol"},
    {"i2pcontrol", false, 7650, "I2P Control"},
};

// A text i2pd would refuse, with the reason.
class RefusedConfig : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string line_text(int line_number) {
    std::string text = "line ";
    append_decimal(text, line_number);
    return text;
}

struct I2pdSetting {
    std::string value;
    int line_number = 0;
};

// Settings by their full name, "sam.port" for "port" in [sam], as i2pd names them.
using I2pdSettings = std::map<std::string, I2pdSetting, std::less<>>;

bool is_setting_read_here(std::string_view name) {
    if (name == "port" || name == "ntcp2.enabled" || name == "ntcp2.port" ||
        name == "ssu2.enabled" || name == "ssu2.port" || name == "http.address" ||
        name == "http.auth" || name == "http.user" || name == "http.pass") {
        return true;
    }
    for (const I2pdService& service : I2PD_SERVICES) {
        if (name.starts_with(service.section) && name.size() > service.section.size() &&
            name[service.section.size()] == '.') {
            const std::string_view key = name.substr(service.section.size() + 1);
            return key == "enabled" || key == "port";
        }
    }
    return false;
}

// The lines as i2pd's configuration parser splits them: '#' starts a comment
// anywhere on a line, "[name]" starts a section whose name prefixes the keys
// that follow, and every other line that is not blank must be "key = value".
I2pdSettings split_i2pd_settings(std::string_view text) {
    I2pdSettings settings;
    std::string prefix;
    int line_number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;

        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            // Taken as written, blanks included: to i2pd "[ sam ]" is not [sam].
            prefix = line.substr(1, line.size() - 2);
            if (prefix.empty() || prefix.back() != '.') {
                prefix += '.';
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            throw RefusedConfig(line_text(line_number) + " is no setting, section or comment");
        }
        std::string name = prefix + std::string(trim(line.substr(0, equals)));
        if (!is_setting_read_here(name)) {
            continue;
        }
        I2pdSetting setting{std::string(trim(line.substr(equals + 1))), line_number};
        const auto [it, inserted] = settings.try_emplace(std::move(name), std::move(setting));
        if (!inserted) {
            throw RefusedConfig(line_text(line_number) + " sets \"" + it->first + "\" again (" +
                                line_text(it->second.line_number) + ")");
        }
    }
    return settings;
}

// i2pd holds a port as a 16-bit number read the way Boost's lexical_cast reads
// one: an optional sign, then decimal digits. A minus sign wraps around, so
// "-1" is port 65535, which is where i2pd listens then.
std::optional<std::int64_t> read_i2pd_port(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    const std::optional<std::uint16_t> number = read_whole_number<std::uint16_t>(text);
    if (!number) {
        return std::nullopt;
    }
    return negative ? (65536 - *number) % 65536 : *number;
}

// i2pd's yes or no, in any case; an empty value is yes.
std::optional<bool> read_i2pd_bool(std::string_view text) {
    const std::string word = lower_ascii(std::string(text));
    if (word.empty() || word == "true" || word == "yes" || word == "on" || word == "1") {
        return true;
    }
    if (word == "false" || word == "no" || word == "off" || word == "0") {
        return false;
    }
    return std::nullopt;
}

std::optional<std::int64_t> port_setting(const I2pdSettings& settings, std::string_view name) {
    const auto it = settings.find(name);
    if (it == settings.end()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> port = read_i2pd_port(it->second.value);
    if (!port) {
        throw RefusedConfig(line_text(it->second.line_number) + " gives no port number for \"" +
                            it->first + "\"");
    }
    return port;
}

// Port 0 is i2pd's "no port chosen": a random one for a transport, whatever
// the system hands out for a service.
std::optional<std::int64_t> chosen_port(std::optional<std::int64_t> port) {
    return port == 0 ? std::nullopt : port;
}

bool enabled_setting(const I2pdSettings& settings, std::string_view name, bool by_default) {
    const auto it = settings.find(name);
    if (it == settings.end()) {
        return by_default;
    }
    const std::optional<bool> enabled = read_i2pd_bool(it->second.value);
    if (!enabled) {
        throw RefusedConfig(line_text(it->second.line_number) +
                            " gives neither true nor false for \"" + it->first + "\"");
    }
    return *enabled;
}

// A transport listens on its own port when one is set, on the global one
// otherwise.
RouterTransport i2pd_transport(const I2pdSettings& settings, const std::string& section,
                               std::optional<std::int64_t> global_port) {
    RouterTransport transport;
    transport.enabled = enabled_setting(settings, section + ".enabled", true);
    const std::optional<std::int64_t> own_port =
        chosen_port(port_setting(settings, section + ".port"));
    if (transport.enabled) {
        transport.port = own_port ? own_port : global_port;
    }
    return transport;
}

std::string text_setting(const I2pdSettings& settings, std::string_view name,
                         std::string by_default) {
    const auto it = settings.find(name);
    return it == settings.end() ? by_default : it->second.value;
}

RouterConsoleAccess i2pd_console(const I2pdSettings& settings, std::int64_t port) {
    RouterConsoleAccess console;
    console.address = text_setting(settings, "http.address", console.address);
    console.port = port;
    console.auth = enabled_setting(settings, "http.auth", false);
    console.user = text_setting(settings, "http.user", console.user);
    console.pass = text_setting(settings, "http.pass", console.pass);
    return console;
}

RouterPorts i2pd_ports(const I2pdSettings& settings) {
    RouterPorts ports;
    const std::optional<std::int64_t> global_port = chosen_port(port_setting(settings, "port"));
    ports.tcp_transport = i2pd_transport(settings, "ntcp2", global_port);
    ports.udp_transport = i2pd_transport(settings, "ssu2", global_port);

    for (const I2pdService& service : I2PD_SERVICES) {
        const std::string section(service.section);
        const bool enabled =
            enabled_setting(settings, section + ".enabled", service.enabled_by_default);
        const std::int64_t port =
            port_setting(settings, section + ".port").value_or(service.default_port);
        if (!enabled) {
            continue;
        }
        if (port != 0) {
            ports.services.push_back({"tcp", port, std::string(service.service_name)});
        }
        // SAM takes datagrams on the UDP port just below its own, counted as
        // i2pd counts it, in 16 bits.
        const std::int64_t datagram_port = (port + 65535) % 65536;
        if (service.section == "sam" && datagram_port != 0) {
            ports.services.push_back({"udp", datagram_port, std::string(service.service_name)});
        }
        if (service.section == "http") {
            ports.console = i2pd_console(settings, port);
        }
    }
    return ports;
}

// The Java router's own reading of its properties files: blank lines and lines
// starting with '#' or ';' are skipped, a '#' later on a line ends it, the key
// is what comes before the first '=', and a later line wins over an earlier one.
std::map<std::string, std::string, std::less<>> split_properties(std::string_view text) {
    std::map<std::string, std::string, std::less<>> properties;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        line = trim(line.substr(0, line.find('#')));
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        properties[std::string(trim(line.substr(0, equals)))] =
            std::string(trim(line.substr(equals + 1)));
    }
    return properties;
}

std::optional<std::int64_t> property_port(
    const std::map<std::string, std::string, std::less<>>& properties, std::string_view key) {
    const auto it = properties.find(key);
    if (it == properties.end()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> port = read_whole_number<std::int64_t>(it->second);
    if (!port || *port < 1 || *port > 65535) {
        return std::nullopt;
    }
    return port;
}

std::optional<bool> property_bool(const std::map<std::string, std::string, std::less<>>& properties,
                                  std::string_view key) {
    const auto it = properties.find(key);
    if (it == properties.end()) {
        return std::nullopt;
    }
    const std::string word = lower_ascii(it->second);
    if (word == "true") {
        return true;
    }
    if (word == "false") {
        return false;
    }
    return std::nullopt;
}

}  // namespace

RouterPorts read_i2pd_conf(std::string_view text) {
    try {
        return i2pd_ports(split_i2pd_settings(text));
    } catch (const RefusedConfig& refused) {
        RouterPorts ports;
        ports.error = refused.what();
        return ports;
    }
}

RouterPorts read_router_config(std::string_view text) {
    const auto properties = split_properties(text);
    RouterPorts ports;

    ports.udp_transport.enabled = property_bool(properties, "i2np.udp.enable").value_or(true);
    ports.udp_transport.port = property_port(properties, "i2np.udp.port");

    // The router's network page writes "the same port as UDP" as autoport=true
    // and a port of its own as autoport=false with i2np.ntcp.port; a file
    // written by hand may carry only one of the two.
    const std::optional<std::int64_t> ntcp_port = property_port(properties, "i2np.ntcp.port");
    const bool same_as_udp =
        property_bool(properties, "i2np.ntcp.autoport").value_or(!ntcp_port.has_value());
    ports.tcp_transport.enabled = property_bool(properties, "i2np.ntcp.enable").value_or(true);
    ports.tcp_transport.port = same_as_udp ? ports.udp_transport.port : ntcp_port;

    for (RouterTransport* transport : {&ports.tcp_transport, &ports.udp_transport}) {
        if (!transport->enabled) {
            transport->port.reset();
        }
    }
    ports.control = RouterControlAccess{};
    read_i2pcontrol_settings(text, *ports.control);
    return ports;
}

void read_i2pcontrol_settings(std::string_view text, RouterControlAccess& access) {
    const auto properties = split_properties(text);
    if (const auto it = properties.find("i2pcontrol.listen.address"); it != properties.end()) {
        access.address = it->second;
    }
    if (const std::optional<std::int64_t> port =
            property_port(properties, "i2pcontrol.listen.port")) {
        access.port = *port;
    }
    if (const auto it = properties.find("i2pcontrol.password");
        it != properties.end() && !it->second.empty()) {
        access.password = it->second;
    }
}

std::optional<std::string> i2pd_conf_argument(std::string_view cmdline) {
    std::vector<std::string_view> arguments;
    while (!cmdline.empty()) {
        const std::size_t end = cmdline.find('\0');
        arguments.push_back(cmdline.substr(0, end));
        cmdline.remove_prefix(end == std::string_view::npos ? cmdline.size() : end + 1);
    }
    // The first argument is the program itself.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string_view option = arguments[i];
        if (option.starts_with("--")) {
            option.remove_prefix(2);
        } else if (option.starts_with('-')) {
            option.remove_prefix(1);
        } else {
            continue;
        }
        std::string_view path;
        if (option.starts_with("conf=")) {
            path = option.substr(5);
        } else if (option == "conf" && i + 1 < arguments.size()) {
            path = arguments[i + 1];
        } else {
            continue;
        }
        // i2pd refuses a second --conf, so a running one has at most one.
        if (path.empty()) {
            return std::nullopt;
        }
        return std::string(path);
    }
    return std::nullopt;
}

}  // namespace ondrel
