// The router through the whole application: found at start-up and then once a
// minute, its sockets listed as its own, a configuration it cannot use told
// of once, and what was found in the export.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/application.hpp"
#include "app_test_support.hpp"
#include "support/app_access.hpp"
#include "support/router_tree.hpp"
#include "support/test_support.hpp"

namespace ondrel::testing {
namespace {

namespace json = boost::json;

TEST(RouterInTheApplication, FoundOnceAMinuteListedAndExported) {
    // The router runs with a file it would refuse now: the next in its
    // search order is read instead.
    RouterTree tree;
    tree.install_fixture_i2pd();
    tree.add_process(27266, "i2pd", std::string("i2pd\0--conf=/etc/i2pd/broken.conf\0", 34), 102);
    tree.add_router_socket_tables();
    tree.add_file("/etc/i2pd/broken.conf", "port 23456\n");
    System system = tree.system(read_fixture("router/ss_unprivileged.txt"));
    // Each search looks the i2pd account up once.
    auto searches = std::make_shared<std::atomic<int>>(0);
    system.find_account = [searches, find = system.find_account](const std::string& name) {
        if (name == "i2pd") {
            ++*searches;
        }
        return find(name);
    };
    TempDir home;
    OndrelApp app(DataPaths::for_home(home.path()), system);
    app.start_up();
    for (int cycle = 0; cycle < 3; ++cycle) {
        app.run_scan_cycle();
    }
    EXPECT_EQ(searches->load(), 1);

    const std::string problem =
        "Router configuration: Skipped /etc/i2pd/broken.conf: line 1 is no setting, section or "
        "comment";
    std::size_t told = 0;
    while (std::optional<UiMessage> message = app.take_message()) {
        told += text_of(*message) == problem ? 1 : 0;
    }
    EXPECT_EQ(told, 1u);

    const std::string summary =
        "i2pd as user i2pd, transports TCP 20995 and UDP 20995, console 7070 (from "
        "/etc/i2pd/i2pd.conf)";
    EXPECT_EQ(app.router_status().summary, summary);

    // With "Only I2P" on, every socket of the fixture is listed: the router's
    // as its own, the client's as its own.
    const json::object snapshot = AppAccess::snapshot(app, Statistics{});
    const json::array& listed = snapshot.at("recent_connections").as_array();
    EXPECT_EQ(listed.size(), 12u);
    std::size_t routers = 0;
    for (const json::value& record : listed) {
        routers += record.at("process_description") == "I2P Router (i2pd)" ? 1 : 0;
    }
    EXPECT_EQ(routers, 10u);

    const json::value& router = snapshot.at("router");
    EXPECT_EQ(router.at("summary"), json::value(summary));
    ASSERT_EQ(router.at("routers").as_array().size(), 1u);
    const json::value& found = router.at("routers").at(0);
    EXPECT_EQ(found.at("kind"), "i2pd");
    EXPECT_EQ(found.at("running"), true);
    EXPECT_EQ(found.at("pids"), json::array({27266}));
    EXPECT_EQ(found.at("config"), "/etc/i2pd/i2pd.conf");
    EXPECT_EQ(found.at("ports").as_array().size(), 8u);
    EXPECT_EQ(found.at("ports").at(0), json::parse(R"({"proto": "tcp", "port": 7070,
                              "service_name": "I2P Router Console", "service": true})"));
    EXPECT_EQ(router.at("problems").as_array().size(), 1u);
}

// The window starts up on its own thread: a search that takes its time (a
// slow /proc, a file system that hangs) must not hold it.
TEST(RouterInTheApplication, StartUpNeverWaitsForTheSearch) {
    RouterTree tree;
    tree.run_fixture_i2pd();
    System system = tree.system(read_fixture("router/ss_unprivileged.txt"));
    auto gate = std::make_shared<Gate>();
    system.find_account = [gate, find = system.find_account](const std::string& name) {
        gate->wait();
        return find(name);
    };
    TempDir home;
    OndrelApp app(DataPaths::for_home(home.path()), system);
    OpenOnExit release(*gate);

    // Should start-up wait for the search, the watchdog lets it go on after
    // a while, so that the test fails rather than hangs.
    std::atomic<bool> started{false};
    std::atomic<bool> let_go{false};
    std::jthread watchdog([&](std::stop_token stop) {
        wait_until([&] { return stop.stop_requested() || started.load(); },
                   std::chrono::seconds(30));
        if (!started.load()) {
            let_go = true;
            gate->open();
        }
    });
    app.start_up();
    started = true;
    EXPECT_FALSE(let_go.load()) << "start-up waited for the router search";
    EXPECT_EQ(app.router_status().summary, "Looking for the router");

    gate->open();
    // A cycle waits for the search in progress and uses what it found.
    app.run_scan_cycle();
    EXPECT_EQ(app.router_status().summary,
              "i2pd as user i2pd, transports TCP 20995 and UDP 20995, console 7070 (from "
              "/etc/i2pd/i2pd.conf)");
    app.on_close();
}

// An i2pd pointed at a file of its owner's (here the user's .netrc), and files
// the router would refuse for a line that is not UTF-8: none of their text
// reaches the log or the export, which Ondrel reads back.
TEST(RouterInTheApplication, NoTextOfARefusedFileIsLoggedOrExported) {
    RouterTree tree;
    tree.add_account("i2pd", 102);
    tree.add_file("~/.netrc", "machine mail.example.com login bob password s3cr3t-pw\n");
    tree.add_file("~/.i2pd/i2pd.conf", "caf\xe9\n");
    tree.add_file("/var/lib/i2pd/i2pd.conf", "[http]\nport = caf\xe9\n");
    const std::string netrc = (tree.home() / ".netrc").string();
    tree.add_process(27266, "i2pd", std::string("i2pd\0--conf=", 12) + netrc + std::string(1, '\0'),
                     102);
    TempDir home;
    OndrelApp app(DataPaths::for_home(home.path()), tree.system());
    app.start_up();
    app.run_scan_cycle();

    const std::vector<std::string> problems = {
        "Skipped " + netrc + ": line 1 is no setting, section or comment",
        "Skipped " + tree.home().string() +
            "/.i2pd/i2pd.conf: line 1 is no setting, section or comment",
        "Skipped /var/lib/i2pd/i2pd.conf: line 2 gives no port number for \"http.port\"",
    };
    std::vector<std::string> logged;
    while (std::optional<UiMessage> message = app.take_message()) {
        if (const auto* log = std::get_if<LogMessage>(&*message);
            log != nullptr && log->text.starts_with("Router configuration: ")) {
            logged.push_back(log->text.substr(std::string("Router configuration: ").size()));
        }
    }
    EXPECT_EQ(logged, problems);

    const std::filesystem::path exported = home.path() / "export.json";
    app.export_json(exported, Statistics{});
    const std::string text = read_file(exported);
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(text.find("caf"), std::string::npos);
    const std::optional<json::value> snapshot = parse_json_text(text);
    ASSERT_TRUE(snapshot.has_value()) << "the export does not read back";
    const json::array& exported_problems = snapshot->at("router").at("problems").as_array();
    EXPECT_EQ(exported_problems, json::array(problems.begin(), problems.end()));
    app.on_close();
}

// The router's console, served from the pages saved from a real i2pd.
HttpReply console_reply(const HttpRequest& request, bool answering) {
    HttpReply reply;
    if (!answering) {
        reply.failure = "Couldn't connect to server";
    } else if (request.url == "http://127.0.0.1:7070/?page=transports") {
        reply.body = read_fixture("router/console/r1-2.56.0-transports.html");
    } else if (request.url == "http://127.0.0.1:7070/") {
        reply.body = read_fixture("router/console/r1-2.56.0-main.html");
    } else {
        reply.failure = "answered HTTP 404";
    }
    return reply;
}

TEST(RouterInTheApplication, TheConsolesSessionsAndFiguresEachCycle) {
    RouterTree tree;
    tree.install_fixture_i2pd();
    tree.add_process(27266, "i2pd", std::string("i2pd\0--conf=/etc/i2pd/i2pd.conf\0", 32), 102);
    tree.add_router_socket_tables();
    System system = tree.system(read_fixture("router/ss_unprivileged.txt"));
    auto answering = std::make_shared<std::atomic<bool>>(true);
    system.http_get = [answering](const HttpRequest& request) {
        return console_reply(request, answering->load());
    };
    TempDir home;
    OndrelApp app(DataPaths::for_home(home.path()), system);
    app.start_up();
    app.run_scan_cycle();

    // The SSU2 session is a connection of the router's own UDP socket.
    std::size_t sessions = 0;
    for (const IndexedRecord& indexed : app.all_records()) {
        const ConnectionRecord& record = *indexed.record;
        if (record.remote_ip == "10.77.0.3") {
            ++sessions;
            EXPECT_EQ(record_key(record), "udp|0.0.0.0:20995|10.77.0.3:19003|0|ESTAB");
            EXPECT_EQ(record.service_name, "I2P Router Transport (SSU2)");
            EXPECT_EQ(record.process_description, "I2P Router (i2pd)");
        }
    }
    EXPECT_EQ(sessions, 1u);
    ASSERT_TRUE(app.peer("10.77.0.3").has_value());
    EXPECT_EQ(app.router_peer_text("10.77.0.2"), "wWYA\u2026 over NTCP2, opened by the peer");
    EXPECT_NE(app.router_status().summary.find(
                  "; network Unknown, in 4.20 KiB/s, out 4.75 KiB/s, 5 routers, 13 client and "
                  "84 transit tunnels"),
              std::string::npos)
        << app.router_status().summary;

    // A console that stops answering is told of once, and its figures go.
    answering->store(false);
    app.run_scan_cycle();
    app.run_scan_cycle();
    std::size_t told = 0;
    while (std::optional<UiMessage> message = app.take_message()) {
        told += text_of(*message).starts_with("Router console: no answer") ? 1 : 0;
    }
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(app.router_status().summary.find("network"), std::string::npos);
    EXPECT_EQ(app.router_peer_text("10.77.0.2"), "");
}

// The Java router's I2PControl, answering as it does for the password set in
// router.config.
HttpReply control_reply(const HttpRequest& request) {
    HttpReply reply;
    const json::object call = json::parse(request.post_body).as_object();
    json::object answer{{"jsonrpc", "2.0"}, {"id", call.at("id")}};
    const json::object& params = call.at("params").as_object();
    if (call.at("method") == "Authenticate") {
        if (params.at("Password") == "pw-right") {
            answer["result"] = json::object{{"API", 1}, {"Token", "t1"}};
        } else {
            answer["error"] =
                json::object{{"code", -32001}, {"message", "Invalid password provided"}};
        }
    } else if (params.at("Token") == "t1") {
        answer["result"] = json::object{{"i2p.router.net.status", 0},
                                        {"i2p.router.net.bw.inbound.1s", 4300.8},
                                        {"i2p.router.net.bw.outbound.1s", 4864},
                                        {"i2p.router.netdb.knownpeers", 5}};
    }
    reply.body = json::serialize(answer);
    return reply;
}

TEST(RouterInTheApplication, TheJavaRoutersI2pControlFiguresWithoutItsPassword) {
    for (const char* password : {"pw-right", "pw-wrong"}) {
        SCOPED_TRACE(password);
        const bool right = std::string_view(password) == "pw-right";
        // The Java router's service, listening on I2PControl's port.
        RouterTree tree;
        tree.add_account("i2psvc", 105);
        tree.add_process(
            3100, "java",
            std::string("java\0-cp\0/usr/share/i2p/lib/i2p.jar\0net.i2p.router.RouterLaunch\0", 64),
            105);
        tree.add_file("/proc/net/tcp",
                      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                      "retrnsmt   uid  timeout inode\n"
                      "   0: 0100007F:1DE2 00000000:0000 0A 00000000:00000000 00:00000000 "
                      "00000000   105        0 41234 1 0000000000000000 100 0 0 10 0\n");
        tree.add_file("~/.i2p/router.config", std::string("i2pcontrol.password=") + password);
        System system = tree.system();
        std::vector<std::string> urls;
        system.http_get = [&urls](const HttpRequest& request) {
            urls.push_back(request.url);
            return control_reply(request);
        };
        TempDir home;
        OndrelApp app(DataPaths::for_home(home.path()), system);
        app.start_up();
        app.run_scan_cycle();
        app.run_scan_cycle();
        ASSERT_FALSE(urls.empty());
        EXPECT_EQ(urls.front(), "https://127.0.0.1:7650/");
        const std::string figures = "; network OK, in 4.20 KiB/s, out 4.75 KiB/s, 5 routers";
        EXPECT_EQ(app.router_status().summary.find(figures) != std::string::npos, right)
            << app.router_status().summary;

        std::string logged;
        std::size_t refusals = 0;
        while (std::optional<UiMessage> message = app.take_message()) {
            const std::string text = text_of(*message);
            refusals += text.starts_with("I2PControl: the log-in was refused") ? 1 : 0;
            logged += text + "\n";
        }
        EXPECT_EQ(refusals, right ? 0u : 1u) << logged;
        const std::string shown =
            logged + app.router_status().summary + app.router_status().details;
        EXPECT_EQ(shown.find("pw-"), std::string::npos) << shown;
        app.on_close();
    }
}

TEST(RouterInTheApplication, TheJavaRoutersTooltipSaysItsSsu2PeersAreNotListed) {
    RouterTree tree;
    tree.add_process(
        3100, "java",
        std::string("java\0-cp\0/usr/share/i2p/lib/i2p.jar\0net.i2p.router.RouterLaunch\0", 64), 0);
    TempDir home;
    OndrelApp app(DataPaths::for_home(home.path()), tree.system());
    app.start_up();
    app.run_scan_cycle();
    EXPECT_NE(app.router_status().details.find(
                  "The Java router's console lists its SSU2 peers without their addresses"),
              std::string::npos)
        << app.router_status().details;
}

}  // namespace
}  // namespace ondrel::testing
