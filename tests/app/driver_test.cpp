// End to end: the headless driver, a fake ss first on PATH and a temporary
// home directory; what reaches the files and the UI queue.

#include <netdb.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <sstream>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app_test_support.hpp"
#include "core/json_files.hpp"
#include "support/test_support.hpp"

namespace ondrel::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The key shared by worked-example lines 9 and 12 (no protocol column / pid 0).
const std::string SHARED_KEY = "tcp|127.0.0.1:4444|127.0.0.1:7657|0|ESTAB";

// If the text held no newline, find would give npos, npos + 1 wraps to 0, and the whole text would
// come back unchanged.
std::string worked_example_without_first_line() {
    std::string text = read_fixture("ss_worked_example.txt");
    return text.substr(text.find('\n') + 1);
}

// GoogleTest builds a new fixture object for each test, so no files carry over from one test to
// the next. Members are initialized in the order they are declared, so home has to stay above
// paths, whose initializer calls home.path().
class DriverTest : public ::testing::Test {
  protected:
    TempDir home;
    TempDir commands;
    DataPaths paths = DataPaths::for_home(home.path());

    void SetUp() override { add_worked_example_ss(commands.path()); }

    // The status check is EXPECT rather than ASSERT because a fatal assertion can only be used in
    // a function returning void. A test that wants a failing exit status has to call run_driver
    // itself, as the usage test does.
    DriverRun run(const std::vector<std::string>& arguments) {
        DriverRun result = run_driver(home.path(), commands.path(), arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        return result;
    }
};

TEST_F(DriverTest, WorkedExampleReachesEventsHistoryAndPeers) {
    DriverRun result = run({"--cycles", "1"});
    // The count is of records, not of distinct connections: both records with the shared key are
    // in the 11, while the history below ends up with 10 keys.
    EXPECT_EQ(result.messages, std::vector<json::value>{message_line("scan_complete", 11)});

    // One event per record that passes the I2P filter, in output order.
    struct Expected {
        const char* remote_ip;
        json::value pid;
        json::value process;
        const char* classification;
        const char* service;
        const char* description;
    };
    // The row order matters, since row i is compared with event i. pid and process are JSON values
    // rather than plain types so that nullptr can stand for a JSON null.
    const std::vector<Expected> expected = {
        {"198.51.100.7", 2211, "java", "i2p_likely", "I2P Router Transport", "Java I2P Component"},
        {"0.0.0.0", 2211, "java", "i2p_local", "I2P Router Console", "Java I2P Component"},
        {"*", 2211, "java", "i2p_likely", "I2P Router Transport", "Java I2P Component"},
        {"::", 2211, "java", "i2p_local", "I2P Router Console", "Java I2P Component"},
        {"203.0.113.9", nullptr, nullptr, "i2p_likely", "I2P HTTP Proxy", "Unknown Process"},
        {"198.51.100.33", 2211, "java", "java_network", "Unmapped Port",
         "Java Runtime / possible I2P component"},
        {"127.0.0.1", 4000, "job runner", "i2p_local", "I2P HTTP Proxy / I2P Router Console",
         "job runner"},
        {"127.0.0.1", nullptr, nullptr, "i2p_local", "I2P HTTP Proxy / I2P Router Console",
         "Unknown Process"},
        {"127.0.0.1", 77, nullptr, "i2p_local", "I2P HTTP Proxy / I2P Router Console",
         "Unknown Process"},
        {"127.0.0.1", nullptr, "x", "i2p_local", "I2P HTTP Proxy / I2P Router Console", "x"},
        {"127.0.0.1", 1, "nginx", "i2p_local", "I2P HTTP Proxy / I2P Router Console",
         "Nginx HTTP Server"},
    };
    json::array events = read_json(paths.events_path).as_array();
    // Fatal on purpose: the loop indexes both arrays together, and a shorter events array would be
    // read past its end.
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const json::object& event = events[i].as_object();
        EXPECT_EQ(event.at("remote_ip"), expected[i].remote_ip);
        EXPECT_EQ(event.at("pid"), expected[i].pid);
        EXPECT_EQ(event.at("process_name"), expected[i].process);
        EXPECT_EQ(event.at("classification"), expected[i].classification);
        EXPECT_EQ(event.at("service_name"), expected[i].service);
        EXPECT_EQ(event.at("process_description"), expected[i].description);
        EXPECT_EQ(event.at("action"), "observe");
        // Line 12 repeats the key of line 9, first seen with that record.
        EXPECT_EQ(event.at("first_seen"), events[i == 9 ? 7 : i].at("observed_at"));
        EXPECT_EQ(event.at("last_seen"), event.at("observed_at"));
        // This holds for row 9 as well, although its first_seen is taken from row 7: both records
        // belong to the same cycle.
        EXPECT_EQ(event.at("duration_seconds"), 0);
        EXPECT_EQ(event.at("reconnect_count"), 0);
    }
    // Vectors compare element by element, so this fixes the order of the fields as well as their
    // names. Adding, dropping or moving a field in the event record fails here.
    EXPECT_EQ(keys_of(events[0]), (std::vector<std::string>{"proto",
                                                            "recv_q",
                                                            "send_q",
                                                            "local_ip",
                                                            "local_port",
                                                            "remote_ip",
                                                            "remote_port",
                                                            "state",
                                                            "pid",
                                                            "process_name",
                                                            "observed_at",
                                                            "classification",
                                                            "action",
                                                            "note",
                                                            "first_seen",
                                                            "last_seen",
                                                            "duration_seconds",
                                                            "reconnect_count",
                                                            "service_name",
                                                            "process_description",
                                                            "resolved_name"}));

    json::value history = read_json(paths.connection_history_path);
    EXPECT_EQ(keys_of(history),
              (std::vector<std::string>{
                  "tcp|192.168.1.20:51234|198.51.100.7:15365|2211|ESTAB",
                  "tcp|127.0.0.1:7657|0.0.0.0:0|2211|LISTEN", "udp|*:15365|*:0|2211|UNCONN",
                  "tcp|::1:7657|:::0|2211|LISTEN", "tcp|10.0.0.5:40022|203.0.113.9:4444|0|ESTAB",
                  "tcp|192.168.1.20:38512|198.51.100.33:23456|2211|ESTAB",
                  "tcp|127.0.0.1:4444|127.0.0.1:7657|4000|ESTAB", SHARED_KEY,
                  "tcp|127.0.0.1:4444|127.0.0.1:7657|77|ESTAB",
                  "tcp|127.0.0.1:4444|127.0.0.1:7657|1|ESTAB"}));
    // Both records of the shared key count, so one cycle alone brings seen_count to 2.
    EXPECT_EQ(history.at(SHARED_KEY).at("seen_count"), 2);
    // A listener is never marked active here, even though it was present in the last cycle; the
    // established connection on the next line is.
    EXPECT_EQ(history.at("tcp|127.0.0.1:7657|0.0.0.0:0|2211|LISTEN").at("was_active"), false);
    EXPECT_EQ(history.at(SHARED_KEY).at("was_active"), true);

    json::value peers = read_json(paths.peers_path);
    EXPECT_EQ(keys_of(peers), (std::vector<std::string>{"198.51.100.7", "127.0.0.1", "*", "::1",
                                                        "203.0.113.9", "198.51.100.33"}));
    const json::value& local = peers.at("127.0.0.1");
    EXPECT_EQ(local.at("hit_count"), 6);
    EXPECT_EQ(local.at("states"), (json::array{"LISTEN", "ESTAB"}));
    EXPECT_EQ(local.at("local_ports"), (json::array{7657, 4444}));
    EXPECT_EQ(local.at("remote_ports"), (json::array{0, 7657}));
    EXPECT_EQ(local.at("processes"), (json::array{"java", "job runner", "unknown", "x", "nginx"}));
    EXPECT_EQ(local.at("classifications"), (json::array{"i2p_local"}));

    // scan_count adds up records, not cycles: one cycle with 11 records makes it 11.
    EXPECT_EQ(read_json(paths.state_path).at("scan_count"), 11);
    // The test wrote no configuration, so the file and its default theme come from the driver's
    // own run.
    EXPECT_EQ(read_json(paths.config_path).at("theme"), "dark");
}

TEST_F(DriverTest, BlockedPeerLogsOncePerRecordInEveryCycle) {
    write_file(paths.blocklist_path, R"({"ips": ["127.0.0.1"]})");
    DriverRun result = run({"--cycles", "2"});

    // Lines 2, 8, 9, 11, 12 and 13 have the peer address 127.0.0.1.
    std::vector<json::value> cycle(6, message_line("log", "127.0.0.1: block policy logged only"));
    cycle.push_back(message_line("scan_complete", 11));
    // Nothing is held back in the second cycle, so the expected output is the same block twice: 2
    // × (6 + 1) = 14 messages.
    std::vector<json::value> expected = cycle;
    expected.insert(expected.end(), cycle.begin(), cycle.end());
    EXPECT_EQ(result.messages, expected);

    json::value peer = read_json(paths.peers_path).at("127.0.0.1");
    EXPECT_EQ(peer.at("action"), "block");
    EXPECT_EQ(peer.at("blocked"), true);
    EXPECT_EQ(read_json(paths.events_path).at(1).at("action"), "block");
}

// With Kill Blocked on, a blocked 127.0.0.1 names the listener and both ends
// of local connections: none is signalled, and each reason the peer's
// sockets are spared for is told once while the program runs, not once per
// record and cycle.
TEST_F(DriverTest, BlockedLoopbackIsNeverSignalledAndToldOfOnce) {
    write_file(paths.blocklist_path, R"({"ips": ["127.0.0.1"]})");
    write_file(paths.config_path, R"({"kill_blocked_connections": true})");
    DriverRun result = run({"--cycles", "2"});

    // Line 2, the first of the peer, is the router's listener; line 8 the
    // first connection.
    EXPECT_EQ(result.messages,
              (std::vector<json::value>{
                  message_line("log", "127.0.0.1: SIGTERM not sent: the socket is listening"),
                  message_line("log", "127.0.0.1: SIGTERM not sent: it is a loopback address"),
                  message_line("scan_complete", 11), message_line("scan_complete", 11)}));
    EXPECT_EQ(read_json(paths.peers_path).at("127.0.0.1").at("action"), "block");
}

TEST_F(DriverTest, ReconnectCountedOnlyWhenAKeyComesBackAfterAGap) {
    // Cycles 1 and 2 list everything, cycle 3 drops line 1, cycle 4 brings it back.
    write_file(commands.path() / "ss.3.out", worked_example_without_first_line());
    DriverRun result = run({"--cycles", "4"});
    EXPECT_EQ(result.messages,
              (std::vector<json::value>{
                  message_line("scan_complete", 11), message_line("scan_complete", 11),
                  message_line("scan_complete", 10), message_line("scan_complete", 11)}));

    json::value history = read_json(paths.connection_history_path);
    const json::value& returned =
        history.at("tcp|192.168.1.20:51234|198.51.100.7:15365|2211|ESTAB");
    // Seen in cycles 1, 2 and 4. Only the return in cycle 4 follows a gap, so the reconnect count
    // is 1 and cycle 2 adds nothing to it.
    EXPECT_EQ(returned.at("seen_count"), 3);
    EXPECT_EQ(returned.at("reconnect_count"), 1);
    const json::value& steady = history.at("tcp|192.168.1.20:38512|198.51.100.33:23456|2211|ESTAB");
    EXPECT_EQ(steady.at("seen_count"), 4);
    EXPECT_EQ(steady.at("reconnect_count"), 0);
    EXPECT_EQ(read_json(paths.peers_path).at("198.51.100.7").at("reconnect_count"), 1);

    // The event of cycle 2 counts none, the one of cycle 4 counts one.
    json::array events = read_json(paths.events_path).as_array();
    ASSERT_EQ(events.size(), 43u);
    EXPECT_EQ(events[11].at("remote_ip"), "198.51.100.7");
    EXPECT_EQ(events[11].at("reconnect_count"), 0);
    EXPECT_EQ(events[32].at("remote_ip"), "198.51.100.7");
    EXPECT_EQ(events[32].at("reconnect_count"), 1);
}

TEST_F(DriverTest, ScanNowAppliesTheConfiguredSettingsFirst) {
    // Each entry tries a different rule: a value in the wrong case, a key the program doesn't
    // know, and a setting that differs from its default. The settings left out must be filled in.
    write_file(paths.config_path, R"({"theme": "LIGHT", "extra": 1, "only_i2p": false})");
    DriverRun result = run({"--scan-now"});

    // With the filter off, line 7 (an HTTPS backup client) is listed too.
    EXPECT_EQ(result.messages, std::vector<json::value>{message_line("scan_complete", 12)});
    json::value config = read_json(paths.config_path);
    // Keys already in the file keep their places, the unknown "extra" included, and the missing
    // settings are appended after them.
    EXPECT_EQ(
        keys_of(config),
        (std::vector<std::string>{"theme", "extra", "only_i2p", "scan_interval_sec",
                                  "auto_save_events", "kill_blocked_connections", "router_aware"}));
    EXPECT_EQ(config.at("theme"), "light");
    EXPECT_EQ(config.at("only_i2p"), false);
    EXPECT_EQ(config.at("scan_interval_sec"), 5);
}

TEST_F(DriverTest, ResolvesNamesAndExportsTheSnapshot) {
    // Neither "new" nor "dir" exists yet, so the export has to create both before it can write.
    fs::path snapshot_path = home.path() / "new" / "dir" / "snapshot.json";
    DriverRun result = run({"--resolve", "127.0.0.1", "--resolve", "not-an-address", "--resolve",
                            "127.1", "--export", snapshot_path.string()});

    // A local address is named at once, without a message; text that is no
    // numeric address is never sent to the name service.
    ASSERT_EQ(result.messages.size(), 3u) << result.out;
    EXPECT_EQ(result.messages[0], message_line("scan_complete", 11));
    EXPECT_EQ(
        result.messages[1],
        message_line("resolve_error", json::array{"not-an-address", gai_strerror(EAI_NONAME)}));
    // 127.1 is a numeric form of 127.0.0.1, named by the hosts file.
    ASSERT_EQ(result.messages[2].at(0), "resolved");
    // The payload is an address and name pair. The name depends on the hosts file of the machine
    // running the test, so it is only required to be non-empty and then to match what was saved.
    json::string name = result.messages[2].at(1).at(1).as_string();
    EXPECT_FALSE(name.empty());

    json::value names = read_json(paths.resolved_names_path);
    // Names are stored under the text that was asked for, so 127.1 stays apart from 127.0.0.1. The
    // failed lookup leaves no entry.
    EXPECT_EQ(names, (json::object{{"127.0.0.1", "localhost"}, {"127.1", name}}));
    EXPECT_EQ(read_json(paths.peers_path).at("127.0.0.1").at("resolved_name"), "localhost");

    json::value snapshot = read_json(snapshot_path);
    // The figures are strings, and they count distinct keys: of the 10 visible, 2 are listeners
    // and 1 is an unconnected UDP socket, which leaves 7 established.
    EXPECT_EQ(snapshot.at("statistics"), (json::object{{"visible", "10"},
                                                       {"established", "7"},
                                                       {"unique_peers", "6"},
                                                       {"listeners", "2"},
                                                       {"unknown", "1"},
                                                       {"reconnects", "0"}}));
    const json::array& recent = snapshot.at("recent_connections").as_array();
    ASSERT_EQ(recent.size(), 10u);
    // Every record of the resolved peer carries the name; the shared key keeps
    // its first place and holds the later record (line 12).
    EXPECT_EQ(recent[1].at("resolved_name"), "localhost");
    EXPECT_EQ(recent[7].at("process_name"), "x");
    EXPECT_EQ(recent[7].at("resolved_name"), "localhost");
    EXPECT_EQ(recent[0].at("resolved_name"), "");
    // Unlike the recent connections, the events keep both records of the shared key: 11 against
    // 10.
    EXPECT_EQ(snapshot.at("events").as_array().size(), 11u);
}

// A named pipe where the router's configuration should be: opened blocking,
// it waits for a writer that never comes, and no cycle ever ran.
TEST_F(DriverTest, ARouterFileThatIsAPipeHoldsNothingUp) {
    for (const char* file : {".i2p/router.config", ".i2pd/i2pd.conf"}) {
        // mkfifo doesn't create missing parent directories.
        fs::create_directories((home.path() / file).parent_path());
        ASSERT_EQ(::mkfifo((home.path() / file).c_str(), 0600), 0);
    }
    TempDir output;
    const DriverOutput files{output.path() / "out", output.path() / "err"};
    // Started without waiting, because run() would hang along with a driver stuck on the pipe.
    const pid_t child = start_driver(home.path(), commands.path(), {"--cycles", "1"}, files);
    int status = -1;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended. That
    // successful call also reaps the child, so wait_driver is needed only when the wait timed out.
    const bool ended = wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    // Must come before the ASSERT below, which leaves the test at once: a stuck driver would
    // otherwise outlive it and the temporary directories it works in.
    if (!ended) {
        ::kill(child, SIGKILL);
        wait_driver(child);
    }
    ASSERT_TRUE(ended) << "the driver did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(files.err);
    std::vector<json::value> messages;
    std::istringstream lines(read_file(files.out));
    for (std::string line; std::getline(lines, line);) {
        messages.push_back(json::parse(line));
    }
    // Each unreadable file is reported once, i2pd's first, and the scan still lists all 11
    // records.
    const std::vector<json::value> expected = {
        message_line("log", json::string("Router configuration: Could not read " +
                                         (home.path() / ".i2pd/i2pd.conf").string() +
                                         ": not a regular file")),
        message_line("log", json::string("Router configuration: Could not read " +
                                         (home.path() / ".i2p/router.config").string() +
                                         ": not a regular file")),
        message_line("scan_complete", 11),
    };
    EXPECT_EQ(messages, expected);
}

TEST_F(DriverTest, BadOptionPrintsUsageAndExitsWithTwo) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"}, {"--cycles"}, {"--cycles", "x"}, {"--cycles", "-1"}, {"--export"}};
    for (const auto& arguments : bad) {
        SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
        // Calls run_driver directly, since run() expects status 0.
        DriverRun result = run_driver(home.path(), commands.path(), arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("usage: ondrel-cycle"), std::string::npos);
        EXPECT_TRUE(result.out.empty());
    }
    // An ordinary run leaves a configuration file behind, so its absence after all five attempts
    // shows that bad options are turned down before anything is saved there.
    EXPECT_FALSE(fs::exists(paths.config_path));
}

}  // namespace
}  // namespace ondrel::testing
