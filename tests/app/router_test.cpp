// The router through the whole application: found at start-up and then once a
// minute, its sockets listed as its own, a configuration it cannot use told
// of once, and what was found in the export.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <memory>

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
        "comment: \"port 23456\"";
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

}  // namespace
}  // namespace ondrel::testing
