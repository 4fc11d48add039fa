/*
 * Checks how a connection's addresses, ports, state and process name become a classification, a
 * yes or no for I2P, and readable descriptions. The first test walks the lookup tables row by row
 * and compares their sizes, so a row added to a table fails here until it is listed too. The other
 * tests settle which rule wins where several fit, and where the limits of a rule lie. All the
 * functions are called with plain values or a bare record, so no socket or process is needed.
 */
#include "scan/classification.hpp"

#include <gtest/gtest.h>

namespace ondrel {
namespace {

// An absent name, which is a different input from an empty one, although process_description gives
// "Unknown Process" for both.
const std::optional<std::string> NO_NAME;

TEST(Tables, EveryRowReachesTheDescriptions) {
    const std::pair<std::int64_t, std::string> ports[] = {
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
    for (const auto& [port, text] : ports) {
        // Port 1 has no row, so the text can come only from the other side. Trying both positions
        // shows that local and remote ports use the same table.
        EXPECT_EQ(port_description(port, 1), text);
        EXPECT_EQ(port_description(1, port), text);
    }
    EXPECT_EQ(PORT_DESCRIPTIONS.size(), std::size(ports));

    const std::pair<std::string, std::string> processes[] = {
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
    for (const auto& [name, text] : processes) {
        // Ports 1 and 2 are no hint ports. On a hint port "java" would be described as "Java I2P
        // Component" and its table row would not be reached.
        EXPECT_EQ(process_description(name, 1, 2), text);
    }
    EXPECT_EQ(PROCESS_DESCRIPTIONS.size(), std::size(processes));

    // Exactly these ports mark I2P traffic for a process that is not java.
    const std::set<std::int64_t> hints = {4444, 4445, 6668, 7652, 7654, 7657, 7659, 7660, 15365};
    // The name "tor" keeps the rule for java on high ports out of the result, so the port alone
    // decides. ASSERT stops at the first wrong port instead of reporting up to 65536 of them.
    for (std::int64_t port = 0; port <= 65535; ++port) {
        ConnectionRecord r;
        r.local_port = port;
        r.process_name = "tor";
        ASSERT_EQ(looks_i2p(r), hints.count(port) == 1) << port;
    }
    // A hint address on either side turns "i2p_likely" into "i2p_local", even when the hint port
    // belongs to the other side.
    for (const std::string ip : {"127.0.0.1", "::1", "172.17.0.1"}) {
        EXPECT_EQ(classify(ip, 4444, "*", 0, "ESTAB", NO_NAME), "i2p_local") << ip;
        EXPECT_EQ(classify("*", 4444, ip, 0, "ESTAB", NO_NAME), "i2p_local") << ip;
    }
    EXPECT_EQ(I2P_IP_HINTS.size(), 3u);
}

TEST(Classify, FirstMatchingRuleDecides) {
    struct Case {
        std::string local_ip;
        std::int64_t local_port;
        std::string remote_ip;
        std::int64_t remote_port;
        std::string state;
        std::optional<std::string> name;
        std::string expected;
    };
    const Case cases[] = {
        {"192.168.1.20", 51234, "198.51.100.7", 15365, "ESTAB", "java", "i2p_likely"},
        {"127.0.0.1", 7657, "0.0.0.0", 0, "LISTEN", "java", "i2p_local"},  // hint port beats LISTEN
        {"10.0.0.1", 1, "172.17.0.1", 4445, "ESTAB", NO_NAME, "i2p_local"},
        {"::1", 6668, "::", 0, "LISTEN", NO_NAME, "i2p_local"},
        // Hint addresses match only as exact text.
        {"::ffff:127.0.0.1", 7654, "*", 0, "UNCONN", NO_NAME, "i2p_likely"},
        {"127.0.0.1%lo", 7654, "*", 0, "UNCONN", NO_NAME, "i2p_likely"},
        {"127.0.0.1", 8080, "0.0.0.0", 0, "LISTEN", NO_NAME, "listener"},
        {"127.0.0.1", 8080, "0.0.0.0", 0, "listen", NO_NAME, "unknown"},
        {"127.0.0.1", 8080, "0.0.0.0", 0, "LISTEN", "java", "listener"},
        {"1.2.3.4", 38512, "5.6.7.8", 23456, "ESTAB", "JAVA", "java_network"},
        {"1.2.3.4", 38512, "5.6.7.8", 23456, "ESTAB", "Java", "java_network"},
        {"1.2.3.4", 38512, "5.6.7.8", 23456, "ESTAB", "javaw", "unknown"},
        {"1.2.3.4", 0, "5.6.7.8", 0, "ESTAB", "", "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify(c.local_ip, c.local_port, c.remote_ip, c.remote_port, c.state, c.name),
                  c.expected)
            << c.local_ip << ":" << c.local_port << " " << c.state;
    }
}

TEST(LooksI2p, HintPortOrJavaOnAHighPort) {
    struct Case {
        std::int64_t local_port;
        std::int64_t remote_port;
        std::optional<std::string> name;
        bool passes;
    };
    // For java, a port counts as high from 10000 on, and one such port on either side is enough:
    // 9999/9998 fails, 10000/9998 passes. Other names, even "i2prouter", need a hint port.
    const Case cases[] = {
        {40022, 4444, NO_NAME, true},   {15365, 0, "backupd", true},
        {50000, 443, "backupd", false}, {9999, 9998, "java", false},
        {10000, 9998, "java", true},    {9998, 10000, "JAVA", true},
        {0, 0, "java", false},          {20000, 20001, "i2prouter", false},
        {20000, 20001, NO_NAME, false},
    };
    for (const Case& c : cases) {
        ConnectionRecord r;
        r.local_port = c.local_port;
        r.remote_port = c.remote_port;
        r.process_name = c.name;
        EXPECT_EQ(looks_i2p(r), c.passes) << c.local_port << "/" << c.remote_port;
    }
}

TEST(PortDescription, LocalThenRemoteJoinedWhenBothDiffer) {
    struct Case {
        std::int64_t local_port;
        std::int64_t remote_port;
        std::string expected;
    };
    // A side without a row is left out, so 51234/15365 gives only the remote text, and "Unmapped
    // Port" appears only when neither side has one. Equal texts are given once, as for 7657/7657.
    const Case cases[] = {
        {51234, 15365, "I2P Router Transport"},
        {7657, 0, "I2P Router Console"},
        {4444, 7657, "I2P HTTP Proxy / I2P Router Console"},
        {7657, 4444, "I2P Router Console / I2P HTTP Proxy"},
        {7657, 7657, "I2P Router Console"},
        {38512, 23456, "Unmapped Port"},
        {0, 0, "Unmapped Port"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(port_description(c.local_port, c.remote_port), c.expected);
    }
}

TEST(ProcessDescription, JavaOnHintPortThenTableThenName) {
    struct Case {
        std::optional<std::string> name;
        std::int64_t local_port;
        std::int64_t remote_port;
        std::string expected;
    };
    // The hint port matters only for java: "NGINX" on 4444 still gets its table text, found
    // without regard to case. A name without a row is returned as written, capitals and blanks
    // included.
    const Case cases[] = {
        {"java", 51234, 15365, "Java I2P Component"},
        {"Java", 7657, 0, "Java I2P Component"},
        {"java", 38512, 23456, "Java Runtime / possible I2P component"},
        {"NGINX", 4444, 51000, "Nginx HTTP Server"},
        {"backupd", 50000, 443, "backupd"},
        {"Backup D", 50000, 443, "Backup D"},
        {NO_NAME, 40022, 4444, "Unknown Process"},
        {"", 40022, 4444, "Unknown Process"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(process_description(c.name, c.local_port, c.remote_port), c.expected)
            << c.name.value_or("(absent)");
    }
}

}  // namespace
}  // namespace ondrel
