/*
 * Labels a socket from its ports, addresses, state and process name by looking them up in fixed
 * tables. Hint ports weigh most: they are tested first for the classification, the filter and the
 * Java process description. Process names are compared in lower case, and an absent name counts as
 * empty. Each description falls back to a fixed text when nothing matches.
 */
#include "scan/classification.hpp"

#include "core/text.hpp"

namespace ondrel {

const std::set<std::int64_t> I2P_PORT_HINTS = {4444, 4445, 6668, 7652, 7654,
                                               7657, 7659, 7660, 15365};

const std::set<std::string, std::less<>> I2P_IP_HINTS = {"127.0.0.1", "::1", "172.17.0.1"};

// Router attribution reads this table too: a remote port listed here names the service of a
// router's socket when neither port is one of the router's own, so a new entry changes that result
// as well.
const std::map<std::int64_t, std::string> PORT_DESCRIPTIONS = {
    {22, "SSH"},
    {53, "DNS"},
    {80, "HTTP"},
    {443, "HTTPS"},
    {631, "CUPS Printing"},
    {3306, "MySQL"},
    {33060, "MySQL X Protocol"},
    {4444, "I2P HTTP Proxy"},
    {4445, "I2P HTTPS Proxy"},
    {6668, "I2P IRC Tunnel"},
    {7000, "Local Application"},
    {7652, "I2P SAM / Transport"},
    {7654, "I2P Client Protocol"},
    {7657, "I2P Router Console"},
    {7659, "I2P SMTP Tunnel"},
    {7660, "I2P POP3 Tunnel"},
    {9050, "Tor SOCKS Proxy"},
    {9051, "Tor Control Port"},
    {11434, "Ollama API"},
    {15365, "I2P Router Transport"},
};

// Keys must be lower case, because names are lowered before the lookup.
const std::map<std::string, std::string, std::less<>> PROCESS_DESCRIPTIONS = {
    {"java", "Java Runtime / possible I2P component"},
    {"i2prouter", "I2P Router"},
    {"wrapper", "I2P Service Wrapper"},
    {"ollama", "Ollama Local AI Server"},
    {"mysqld", "MySQL Database Server"},
    {"mariadbd", "MariaDB Database Server"},
    {"tor", "Tor Anonymity Service"},
    {"cupsd", "CUPS Printing Service"},
    {"apache2", "Apache HTTP Server"},
    {"nginx", "Nginx HTTP Server"},
    {"sshd", "SSH Server"},
};

namespace {

bool is_hint_port(std::int64_t port) {
    return I2P_PORT_HINTS.count(port) != 0;
}

bool has_hint_port(std::int64_t local_port, std::int64_t remote_port) {
    return is_hint_port(local_port) || is_hint_port(remote_port);
}

// The name in lower case, "" when absent. Only ASCII letters change: every name
// the tables compare against is ASCII.
std::string lower_name(std::optional<std::string_view> name) {
    return lower_ascii(std::string(name.value_or("")));
}

const std::string* find_port(std::int64_t port) {
    auto it = PORT_DESCRIPTIONS.find(port);
    return it == PORT_DESCRIPTIONS.end() ? nullptr : &it->second;
}

}  // namespace

std::string classify(std::string_view local_ip, std::int64_t local_port, std::string_view remote_ip,
                     std::int64_t remote_port, std::string_view state,
                     std::optional<std::string_view> process_name) {
    if (has_hint_port(local_port, remote_port)) {
        const bool hint_ip = I2P_IP_HINTS.find(local_ip) != I2P_IP_HINTS.end() ||
                             I2P_IP_HINTS.find(remote_ip) != I2P_IP_HINTS.end();
        return hint_ip ? "i2p_local" : "i2p_likely";
    }
    if (state == "LISTEN") {
        return "listener";
    }
    if (lower_name(process_name) == "java") {
        return "java_network";
    }
    return "unknown";
}

bool looks_i2p(const ConnectionRecord& record) {
    if (has_hint_port(record.local_port, record.remote_port)) {
        return true;
    }
    if (lower_name(record.process_name) == "java") {
        // Either end is enough: java from port 45000 to 443 passes, java from 8080 to 443 does
        // not.
        return record.local_port >= 10000 || record.remote_port >= 10000;
    }
    return false;
}

std::string port_description(std::int64_t local_port, std::int64_t remote_port) {
    const std::string* local = find_port(local_port);
    const std::string* remote = find_port(remote_port);
    // Ports 22 and 443 give "SSH / HTTPS"; 443 on both sides gives "HTTPS" once.
    if (local && remote && *local != *remote) {
        return *local + " / " + *remote;
    }
    if (local) {
        return *local;
    }
    if (remote) {
        return *remote;
    }
    return "Unmapped Port";
}

std::string process_description(std::optional<std::string_view> process_name,
                                std::int64_t local_port, std::int64_t remote_port) {
    const std::string lower = lower_name(process_name);
    // Must come before the table, whose "java" entry would otherwise answer with the vaguer text.
    if (lower == "java" && has_hint_port(local_port, remote_port)) {
        return "Java I2P Component";
    }
    if (auto it = PROCESS_DESCRIPTIONS.find(lower); it != PROCESS_DESCRIPTIONS.end()) {
        return it->second;
    }
    if (process_name && !process_name->empty()) {
        // An unlisted name is shown in its original case, not the lowered one.
        return std::string(*process_name);
    }
    return "Unknown Process";
}

}  // namespace ondrel
