// Finding the router in a directory tree that stands for the machine, and
// showing its sockets as its own, against what a real i2pd held.

#include "scan/router_finder.hpp"

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <functional>
#include <ostream>

#include "scan/router_watch.hpp"
#include "scan/scanner.hpp"
#include "scan/socket_table_parser.hpp"
#include "support/router_tree.hpp"
#include "support/test_support.hpp"

namespace ondrel {

// Lets a failed comparison print a port as `tcp 7070 "I2P Router Console" service` instead of raw
// bytes. GoogleTest finds it by argument-dependent lookup, so it must stand in RouterPort's own
// namespace, outside the unnamed one below.
void PrintTo(const RouterPort& port, std::ostream* out) {
    *out << port.proto << " " << port.port << " \"" << port.service_name << "\""
         << (port.service ? " service" : "");
}

namespace {

using testing::read_fixture;
using testing::RouterTree;

// As the fixtures' router ran (RouterTree::run_fixture_i2pd).
constexpr uid_t I2PD_UID = 102;
constexpr pid_t I2PD_PID = 27266;
constexpr uid_t DESKTOP_UID = 1000;

// Laid out as /proc gives a command line: each argument ends with a zero byte. The length is
// passed because a plain C string would stop after "java"; it counts 5 + 4 + 27 + 28 = 64 bytes,
// zeros included, and must follow any change of the text.
const std::string JAVA_ROUTER_COMMAND =
    std::string("java\0-cp\0/usr/share/i2p/lib/i2p.jar\0net.i2p.router.RouterLaunch\0", 64);

void install_i2pd(RouterTree& tree) {
    tree.install_fixture_i2pd();
}

void run_i2pd(RouterTree& tree) {
    tree.run_fixture_i2pd();
}

struct FinderCase {
    std::string name;
    std::function<void(RouterTree&)> set_up;
    // "~" stands for the tree's home directory.
    std::string summary;
    std::vector<std::string> problems = {};
};

std::string with_home(std::string text, const RouterTree& tree) {
    // Each round searches from the start again, which ends only because the home path put in has
    // no "~" of its own.
    for (std::size_t at; (at = text.find('~')) != std::string::npos;) {
        text.replace(at, 1, tree.home().string());
    }
    return text;
}

TEST(RouterFinder, SaysWhatItFoundAndWhere) {
    const FinderCase cases[] = {
        {"nothing installed", [](RouterTree&) {},
         "No router found (searched router processes in /proc, ~/.i2pd/i2pd.conf, "
         "/var/lib/i2pd/i2pd.conf, account i2pd, ~/.i2p/router.config, "
         "/var/lib/i2p/i2p-config/router.config, account i2psvc)"},
        {"installed, not running", install_i2pd,
         "i2pd not running (user i2pd, from /etc/i2pd/i2pd.conf)"},
        // The transport port is in no file: the router's own listeners give it.
        {"running as its own account", run_i2pd,
         "i2pd as user i2pd, transports TCP 20995 and UDP 20995, console 7070 "
         "(from /etc/i2pd/i2pd.conf)"},
        // /proc mounted with hidepid: the sockets' owner still tells.
        {"its process hidden",
         [](RouterTree& tree) {
             // Installed, but with no process to see: the socket tables alone must give the owner
             // and port 20995, and the same summary as for a visible process.
             install_i2pd(tree);
             tree.add_router_socket_tables();
         },
         "i2pd as user i2pd, transports TCP 20995 and UDP 20995, console 7070 "
         "(from /etc/i2pd/i2pd.conf)"},
        {"the user's own file comes first",
         [](RouterTree& tree) {
             install_i2pd(tree);
             tree.add_file("~/.i2pd/i2pd.conf", "port = 23456\n[http]\nport = 7071\n");
         },
         "i2pd not running (user i2pd, from ~/.i2pd/i2pd.conf)"},
        {"a file i2pd would refuse is skipped",
         [](RouterTree& tree) {
             // The missing "=" gets the whole file refused. The search then goes on to the next
             // one, and the reason goes to `problems`, not into the summary.
             install_i2pd(tree);
             tree.add_file("~/.i2pd/i2pd.conf", "port 23456\n");
         },
         "i2pd not running (user i2pd, from /etc/i2pd/i2pd.conf)",
         {"Skipped ~/.i2pd/i2pd.conf: line 1 is no setting, section or comment"}},
        {"the Java router of a desktop user",
         [](RouterTree& tree) {
             tree.add_account("alice", DESKTOP_UID);
             tree.add_process(4242, "java", JAVA_ROUTER_COMMAND, DESKTOP_UID);
             // The file gives a number only for UDP; with the autoport setting TCP takes the same
             // one, so 15365 is expected for both.
             tree.add_file("~/.i2p/router.config",
                           "i2np.udp.port=15365\ni2np.ntcp.autoport=true\n");
         },
         "Java I2P router as user alice, transports TCP 15365 and UDP 15365 "
         "(from ~/.i2p/router.config)"},
        {"another Java program",
         [](RouterTree& tree) {
             // The name "java" alone proves nothing: no router class is on this command line, so
             // the result is the same as for an empty machine.
             tree.add_process(4242, "java", std::string("java\0-jar\0app.jar\0", 19));
         },
         "No router found (searched router processes in /proc, ~/.i2pd/i2pd.conf, "
         "/var/lib/i2pd/i2pd.conf, account i2pd, ~/.i2p/router.config, "
         "/var/lib/i2p/i2p-config/router.config, account i2psvc)"},
    };
    // The desktop user runs this program.
    RouterSearch search;
    search.user = DESKTOP_UID;
    for (const FinderCase& c : cases) {
        SCOPED_TRACE(c.name);
        RouterTree tree;
        c.set_up(tree);
        const RouterFinding finding = find_router(tree.system(), search);
        EXPECT_EQ(router_summary(finding), with_home(c.summary, tree));
        std::vector<std::string> problems;
        for (const std::string& problem : c.problems) {
            problems.push_back(with_home(problem, tree));
        }
        EXPECT_EQ(finding.problems, problems);
    }
}

// The Java router's I2PControl: its defaults, router.config's settings, and
// the plugin's own file over both; the password is shown nowhere.
TEST(RouterFinder, FindsWhereTheJavaRoutersI2pControlAnswers) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;
        RouterControlAccess expected;
    };
    // The files are laid over one another setting by setting. In the last case port 7651 comes
    // from router.config, as the plugin's file sets none, while the address and the password come
    // from the plugin's file.
    const Case cases[] = {
        {"no file", {}, {"127.0.0.1", 7650, "itoopie"}},
        {"router.config",
         {{"~/.i2p/router.config", "i2pcontrol.listen.port=7651\ni2pcontrol.password=pw-one\n"}},
         {"127.0.0.1", 7651, "pw-one"}},
        {"the plugin's file",
         {{"~/.i2p/router.config", "i2pcontrol.listen.port=7651\ni2pcontrol.password=pw-one\n"},
          {"~/.i2p/plugins/I2PControl/I2PControl.conf",
           "i2pcontrol.listen.address=::1\ni2pcontrol.password=pw-two\n"}},
         {"::1", 7651, "pw-two"}},
    };
    RouterSearch search;
    search.user = DESKTOP_UID;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouterTree tree;
        tree.add_account("alice", DESKTOP_UID);
        tree.add_process(4242, "java", JAVA_ROUTER_COMMAND, DESKTOP_UID);
        for (const auto& [path, text] : c.files) {
            tree.add_file(path, text);
        }
        const RouterFinding finding = find_router(tree.system(), search);
        ASSERT_EQ(finding.routers.size(), 1u);
        EXPECT_EQ(finding.routers[0].control, c.expected);
        // Both passwords set by the files start with "pw-", so one search through the readable
        // text and the JSON finds a leak of either.
        const std::string shown =
            router_details(finding) + boost::json::serialize(router_to_json(finding));
        EXPECT_EQ(shown.find("pw-"), std::string::npos);
    }
}

// Each listener of the real router has its name: the configured services,
// the transport port it drew, and the IRC tunnel of tunnels.conf.
TEST(RouterFinder, NamesEveryPortOfTheRealRouter) {
    RouterTree tree;
    run_i2pd(tree);
    const RouterFinding finding = find_router(tree.system());
    ASSERT_EQ(finding.routers.size(), 1u);
    const FoundRouter& router = finding.routers.front();
    EXPECT_EQ(router.kind, RouterKind::i2pd);
    EXPECT_TRUE(router.running);
    EXPECT_EQ(router.pids, std::vector<pid_t>{I2PD_PID});
    EXPECT_EQ(router.uids, std::vector<uid_t>{I2PD_UID});
    // The order counts, as whole vectors are compared: the configured services, then the tunnel,
    // then the transports. The SAM bridge appears once for each protocol. The transport ports are
    // in no file and come from the router's listeners; they are the ones not marked as services.
    const std::vector<RouterPort> ports = {
        {"tcp", 7070, "I2P Router Console", true},
        {"tcp", 4444, "I2P HTTP Proxy", true},
        {"tcp", 4447, "I2P SOCKS Proxy", true},
        {"tcp", 7656, "I2P SAM Bridge", true},
        {"udp", 7655, "I2P SAM Bridge", true},
        {"tcp", 6668, "I2P IRC Tunnel", true},
        {"tcp", 20995, "I2P Router Transport (NTCP2)", false},
        {"udp", 20995, "I2P Router Transport (SSU2)", false},
    };
    EXPECT_EQ(router.ports, ports);
}

struct BeliefCase {
    std::string name;
    std::function<void(RouterTree&)> set_up;
    std::string summary;
    std::vector<std::string> notes;
    // Whether the router then names root's listener on port 22, which the
    // configuration the process names gives to the console.
    bool claims_port_22;
};

// Any account may start a program named i2pd pointed at a file of its own.
TEST(RouterFinder, BelievesOnlyTheRoutersOwnAccounts) {
    // The 32 bytes are "i2pd" with its zero (5), "--conf=" (7), the path (19) and the last zero
    // (1). Some cases hold this string by reference, so it must outlive the table.
    const std::string conf = std::string("i2pd\0--conf=/etc/i2pd/i2pd.conf\0", 32);
    const BeliefCase cases[] = {
        {"an i2pd of another account",
         [&](RouterTree& tree) { tree.add_process(4000, "i2pd", conf, 65534); },
         "i2pd not running (user i2pd)",
         {"an i2pd of account nobody is not believed"},
         false},
        {"a newer i2pd of its own account, by its process name",
         [](RouterTree& tree) {
             // The process name is not exactly "i2pd" but still counts as one, and the account is
             // the router's own. The two equal namespace links below say that it shares this
             // program's network, so the port 22 it claims is the one seen here.
             tree.add_process(
                 4001, "i2pd-daemon",
                 std::string("/usr/sbin/i2pd-daemon\0--conf=/etc/i2pd/i2pd.conf\0", 49), I2PD_UID);
             tree.set_network_namespace("self", "net:[4026531840]");
             tree.set_network_namespace("4001", "net:[4026531840]");
         },
         "i2pd as user i2pd, transport port not known, console 22 (from /etc/i2pd/i2pd.conf)",
         {},
         true},
        // The namespace told by the kernel's entries of each, as an ordinary
        // user must where the links are closed to it.
        {"an i2pd of the user who runs this program",
         [&](RouterTree& tree) {
             tree.add_process(4002, "i2pd", conf, DESKTOP_UID);
             tree.add_file("/proc/self/net/dev", "");
             // A hard link gives both paths the same inode, which tells that the namespace is
             // shared where there is no namespace link to read. The process's directory must exist
             // before the link can be made in it.
             std::filesystem::create_directories(tree.roots().proc / "4002/net");
             std::filesystem::create_hard_link(tree.roots().proc / "self/net/dev",
                                               tree.roots().proc / "4002/net/dev");
         },
         "i2pd as user alice, transport port not known, console 22 (from /etc/i2pd/i2pd.conf)",
         {},
         true},
        {"an i2pd in another network namespace",
         [&](RouterTree& tree) {
             // The account is believed, but the namespace links differ, so a port 22 there is not
             // the port 22 here. The router does not count as running, and a note says why.
             tree.add_process(4003, "i2pd", conf, I2PD_UID);
             tree.set_network_namespace("self", "net:[4026531840]");
             tree.set_network_namespace("4003", "net:[4026532291]");
         },
         "i2pd not running (user i2pd)",
         {"i2pd 4003 runs in another network namespace: its sockets are not seen here"},
         false},
        {"an i2pd in another network namespace, told by the kernel's entries",
         [&](RouterTree& tree) {
             // Two files made separately have different inodes, so the namespaces are told apart
             // even with no links to compare.
             tree.add_process(4004, "i2pd", conf, I2PD_UID);
             tree.add_file("/proc/self/net/dev", "");
             tree.add_file("/proc/4004/net/dev", "");
         },
         "i2pd not running (user i2pd)",
         {"i2pd 4004 runs in another network namespace: its sockets are not seen here"},
         false},
    };
    RouterSearch search;
    search.user = DESKTOP_UID;
    for (const BeliefCase& c : cases) {
        SCOPED_TRACE(c.name);
        RouterTree tree;
        tree.add_account("i2pd", I2PD_UID);
        tree.add_account("alice", DESKTOP_UID);
        tree.add_account("nobody", 65534);
        // Gives the console the very port that sshd holds in the socket list below. Believing a
        // process that points here therefore renames that socket, so a wrong belief shows in the
        // scan and not just in the summary.
        tree.add_file("/etc/i2pd/i2pd.conf", "[http]\nport = 22\n");
        c.set_up(tree);
        const System system =
            tree.system("tcp LISTEN 0 128 0.0.0.0:22 0.0.0.0:* users:((\"sshd\",pid=700,fd=3))\n");
        const RouterFinding finding = find_router(system, search);
        EXPECT_EQ(router_summary(finding), c.summary);
        EXPECT_EQ(finding.notes, c.notes);
        for (const std::string& note : c.notes) {
            EXPECT_NE(router_details(finding).find(note), std::string::npos);
        }
        const std::vector<ConnectionRecord> records =
            ConnectionScanner(system, false, true).scan(&finding).records;
        ASSERT_EQ(records.size(), 1u);
        // Checked both ways: a router that is believed must name the port, and one that is not
        // must leave it alone.
        EXPECT_EQ(records.front().service_name.view() == "I2P Router Console", c.claims_port_22);
    }
}

// The window's details name the router's process: a process that has gone
// is not named for the rest of the minute.
TEST(RouterWatch, SearchesAgainWhenTheRoutersProcessEnds) {
    RouterTree tree;
    run_i2pd(tree);
    RouterWatch watch(tree.system());
    // The first call has to search; the next one finds the process still there and gives its
    // finding without a new search.
    EXPECT_EQ(watch.current().finding->routers.at(0).pids, std::vector<pid_t>{I2PD_PID});
    EXPECT_FALSE(watch.current().searched);
    // Stands for the end of the process. The installed files stay, so the next search still finds
    // the router: at(0) remains valid, and only its list of processes is empty.
    std::filesystem::remove_all(tree.roots().proc / std::to_string(I2PD_PID));
    const RouterWatch::Reading reading = watch.current();
    EXPECT_TRUE(reading.searched);
    EXPECT_TRUE(reading.finding->routers.at(0).pids.empty());
}

// For i2pd the name decides, even with an empty command line. For Java both must agree: "java"
// without the router's class is another program, and the router's class in the arguments of "bash"
// makes no router either.
TEST(RouterFinder, TellsARouterProcessByNameAndCommandLine) {
    EXPECT_EQ(router_kind_of("i2pd", ""), RouterKind::i2pd);
    EXPECT_EQ(router_kind_of("i2pd-daemon", ""), RouterKind::i2pd);
    EXPECT_EQ(router_kind_of("java", JAVA_ROUTER_COMMAND), RouterKind::java);
    EXPECT_EQ(router_kind_of("java", std::string("java\0-jar\0app.jar\0", 19)), std::nullopt);
    EXPECT_EQ(router_kind_of("bash", JAVA_ROUTER_COMMAND), std::nullopt);
}

// One expected row of the scan. A remote port of 0 stands for a socket without a peer: a listener,
// or a UDP socket that is not connected.
struct Shown {
    std::int64_t local_port;
    std::int64_t remote_port;
    std::string classification;
    std::string service_name;
    std::string process_description;
};

// Runs the search and the scan on one System, so the sockets are judged by a finding made from the
// same tree and socket list. With `router_aware` false the finding is still handed over, but must
// have no effect.
std::vector<ConnectionRecord> scan_with(const RouterTree& tree, const std::string& ss_output,
                                        bool router_aware) {
    const System system = tree.system(ss_output);
    const RouterFinding finding = find_router(system);
    return ConnectionScanner(system, true, router_aware).scan(&finding).records;
}

// The real router's sockets as `nobody` saw them: no process for any of them,
// and none but the proxy on a hint port. Every one is listed, as the router's.
TEST(RouterAttribution, ListsEverySocketOfTheRealRouterAsItsOwn) {
    RouterTree tree;
    run_i2pd(tree);
    const std::string router = "I2P Router (i2pd)";
    // Rows are compared by index, so they stand in the order of the scan's records. A connection
    // to the router is seen from both ends: 57160 to 7070 is the client's socket, and 7070 to
    // 57160 the router's.
    const Shown expected[] = {
        {7655, 0, "i2p_local", "I2P SAM Bridge", router},
        {20995, 0, "i2p_likely", "I2P Router Transport (SSU2)", router},
        {20995, 0, "i2p_likely", "I2P Router Transport (NTCP2)", router},
        {7656, 0, "i2p_local", "I2P SAM Bridge", router},
        {6668, 0, "i2p_local", "I2P IRC Tunnel", router},
        {7070, 0, "i2p_local", "I2P Router Console", router},
        {4444, 0, "i2p_local", "I2P HTTP Proxy", router},
        {4447, 0, "i2p_local", "I2P SOCKS Proxy", router},
        // The client keeps its own process; what it reaches is named.
        {57160, 7070, "i2p_local", "I2P Router Console", "bash"},
        {34978, 4444, "i2p_local", "I2P HTTP Proxy", "bash"},
        {7070, 57160, "i2p_local", "I2P Router Console", router},
        {4444, 34978, "i2p_local", "I2P HTTP Proxy", router},
    };
    const std::vector<ConnectionRecord> records =
        scan_with(tree, read_fixture("router/ss_unprivileged.txt"), true);
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const ConnectionRecord& record = records[i];
        EXPECT_EQ(record.local_port, expected[i].local_port);
        EXPECT_EQ(record.remote_port, expected[i].remote_port);
        EXPECT_EQ(record.classification.view(), expected[i].classification);
        EXPECT_EQ(record.service_name.view(), expected[i].service_name);
        EXPECT_EQ(record.process_description.view(), expected[i].process_description);
        // The name stays as the tool printed it: none for the router's.
        EXPECT_EQ(record.process_name.has_value(), expected[i].process_description == "bash");
    }
}

// Keys and classifications must match the baseline in either mode. `whole` compares the names and
// descriptions too, and is false where the router may change those.
void expect_same_as_today(const std::vector<ConnectionRecord>& records,
                          const std::vector<ConnectionRecord>& today, bool whole) {
    ASSERT_EQ(records.size(), today.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(record_key(records[i]), record_key(today[i]));
        EXPECT_EQ(records[i].classification, today[i].classification);
        if (whole) {
            EXPECT_EQ(records[i].service_name, today[i].service_name);
            EXPECT_EQ(records[i].process_description, today[i].process_description);
        }
    }
}

// Switched off, a found router changes nothing; switched on, a socket that is
// not the router's keeps its classification. (The worked example's local
// proxy sockets sit on the router's port 4444 and take its name.)
TEST(RouterAttribution, OffGivesTodaysResultsAndOnOnlyAddsTheRouters) {
    RouterTree tree;
    run_i2pd(tree);
    for (const char* fixture :
         {"ss_worked_example.txt", "router/ss_unprivileged.txt", "router/ss_root.txt"}) {
        SCOPED_TRACE(fixture);
        const std::string output = read_fixture(fixture);
        // read_ss_output is given no finding, so its records are the baseline: what the same text
        // yields when no router is known.
        expect_same_as_today(scan_with(tree, output, false), read_ss_output(output, true), true);
    }
    const std::string example = read_fixture("ss_worked_example.txt");
    // Router-aware now, so names may differ: a socket at port 4444 becomes the I2P HTTP Proxy. Its
    // key and its classification must stay as they were.
    expect_same_as_today(scan_with(tree, example, true), read_ss_output(example, true), false);
}

// A router that does not run holds none of its ports: another program may.
TEST(RouterAttribution, PortsCountOnlyWhileTheRouterRuns) {
    RouterTree tree;
    install_i2pd(tree);
    // This is the console's port in the installed configuration, and the line shows no process, so
    // only the port could tie the socket to the router. As the router does not run, it stays an
    // ordinary listener of an unknown process.
    const std::string line = "tcp LISTEN 0 4096 127.0.0.1:7070 0.0.0.0:*\n";
    const std::vector<ConnectionRecord> records = [&] {
        const System system = tree.system(line);
        const RouterFinding finding = find_router(system);
        return ConnectionScanner(system, false, true).scan(&finding).records;
    }();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().classification.view(), "listener");
    EXPECT_EQ(records.front().process_description.view(), "Unknown Process");
}

}  // namespace
}  // namespace ondrel
