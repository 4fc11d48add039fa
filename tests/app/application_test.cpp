// The application object in-process: the monitor worker, cycles that meet,
// files that cannot be written, names, actions, notes and the snapshot.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>

#include "app/application.hpp"
#include "app_test_support.hpp"
#include "support/test_support.hpp"

namespace ondrel::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

const std::string FIRST_KEY = "tcp|192.168.1.20:51234|198.51.100.7:15365|2211|ESTAB";
const std::string SHARED_KEY = "tcp|127.0.0.1:4444|127.0.0.1:7657|0|ESTAB";

bool has_scan_complete(const std::vector<UiMessage>& messages, std::size_t count) {
    return count_kind(messages, "scan_complete") >= count;
}

bool has_text(const std::vector<UiMessage>& messages, const std::string& kind,
              const std::string& prefix) {
    for (const UiMessage& message : messages) {
        const auto* text = std::get_if<std::string>(&message.payload);
        if (message.kind == kind && text && text->rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

class ApplicationTest : public ::testing::Test {
  protected:
    TempDir home;
    FakeCommands commands;
    DataPaths paths = DataPaths::for_home(home.path());

    void SetUp() override { add_worked_example_ss(commands.dir()); }

    WindowSettings one_second() {
        WindowSettings settings;
        settings.interval_text = "1";
        return settings;
    }

    // Waits for the worker to end after a stop; false if it does not.
    static bool ended(const OndrelApp& app) {
        for (int i = 0; i < 300 && app.monitor_running(); ++i) {
            std::this_thread::sleep_for(100ms);
        }
        return !app.monitor_running();
    }
};

TEST_F(ApplicationTest, MonitorRunsOneWorkerAndReportsItsEnd) {
    OndrelApp app(paths);
    ASSERT_TRUE(app.start_monitoring(one_second()).started);
    EXPECT_TRUE(app.monitor_running());
    EXPECT_FALSE(app.start_monitoring(one_second()).started);

    std::vector<UiMessage> messages =
        take_until(*app.ui_queue, [](const auto& taken) { return has_scan_complete(taken, 1); });
    ASSERT_TRUE(has_scan_complete(messages, 1));

    // Stopped but not yet ended: a new start is still refused.
    app.stop_monitoring();
    EXPECT_FALSE(app.start_monitoring(one_second()).started);
    ASSERT_TRUE(ended(app));
    messages = take_until(*app.ui_queue, [](const auto& taken) { return taken.size() >= 2; });
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].kind, "status");
    EXPECT_EQ(std::get<std::string>(messages[0].payload), "Monitoring stopped");
    EXPECT_EQ(messages[1].kind, "log");
    EXPECT_EQ(std::get<std::string>(messages[1].payload), "Monitoring stopped");

    // The ended worker's thread is reclaimed and a new one starts.
    EXPECT_TRUE(app.start_monitoring(one_second()).started);
    EXPECT_TRUE(app.monitor_running());
}

TEST_F(ApplicationTest, ScanNowWhileMonitoringGivesTwoWholeCycles) {
    // A slow ss, so that the worker's cycle and the foreground one overlap.
    add_worked_example_ss(commands.dir(), "0.3");
    OndrelApp app(paths);
    ASSERT_TRUE(app.start_monitoring(one_second()).started);
    std::this_thread::sleep_for(100ms);
    WindowSettings settings = one_second();
    CycleReport report = app.scan_once(false, &settings);
    EXPECT_EQ(report.records, 11u);
    ASSERT_TRUE(report.settings.has_value());
    EXPECT_EQ(report.settings->interval, 1);

    std::vector<UiMessage> messages =
        take_until(*app.ui_queue, [](const auto& taken) { return has_scan_complete(taken, 2); });
    ASSERT_TRUE(has_scan_complete(messages, 2));
    app.stop_monitoring();
    ASSERT_TRUE(ended(app));

    // Whatever the number of cycles, each one counted each key once (the
    // shared key twice) and logged its eleven events as one block in order.
    std::int64_t cycles =
        stored(paths, &JSONStore::connection_history).at(FIRST_KEY).at("seen_count").as_int64();
    EXPECT_GE(cycles, 2);
    json::value history = stored(paths, &JSONStore::connection_history);
    for (const auto& entry : history.as_object()) {
        EXPECT_EQ(entry.value().at("seen_count"), entry.key() == SHARED_KEY ? 2 * cycles : cycles)
            << entry.key();
        EXPECT_EQ(entry.value().at("reconnect_count"), 0) << entry.key();
    }
    json::array events = stored_events(paths);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(11 * cycles));
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].at("local_port"), events[i % 11].at("local_port")) << i;
        EXPECT_EQ(events[i].at("pid"), events[i % 11].at("pid")) << i;
    }
}

TEST_F(ApplicationTest, CycleThatCannotSaveReportsItAndMonitoringGoesOn) {
    OndrelApp app(paths);
    // A directory where the journal goes: no cycle can append to it, not even
    // as root.
    const fs::path journal = paths.data_dir / "journal.jsonl";
    fs::create_directory(journal);
    ASSERT_TRUE(app.start_monitoring(one_second()).started);
    std::vector<UiMessage> messages =
        take_until(*app.ui_queue, [](const auto& taken) { return has_scan_complete(taken, 1); });
    ASSERT_TRUE(has_scan_complete(messages, 1));
    EXPECT_TRUE(has_text(messages, "log", "Could not save data: "));
    EXPECT_TRUE(has_text(messages, "status", "Could not save data"));
    EXPECT_TRUE(app.monitor_running());

    // Once the directory is gone the next cycle writes everything it holds.
    fs::remove(journal);
    messages =
        take_until(*app.ui_queue, [](const auto& taken) { return has_scan_complete(taken, 1); });
    ASSERT_TRUE(has_scan_complete(messages, 1));
    EXPECT_FALSE(has_text(messages, "log", "Could not save data"));
    app.stop_monitoring();
    ASSERT_TRUE(ended(app));
    std::int64_t cycles =
        stored(paths, &JSONStore::connection_history).at(FIRST_KEY).at("seen_count").as_int64();
    EXPECT_GE(cycles, 2);
    EXPECT_EQ(stored(paths, &JSONStore::state).at("scan_count"), 11 * cycles);
    EXPECT_EQ(stored_events(paths).size(), static_cast<std::size_t>(11 * cycles));
    EXPECT_EQ(stored(paths, &JSONStore::config).at("scan_interval_sec"), 1);
}

TEST_F(ApplicationTest, LocalNameReachesEveryRecordOfThePeer) {
    OndrelApp app(paths);
    app.scan_once(true);
    EXPECT_EQ(app.resolve_peer_name("127.0.0.1"), "localhost");
    std::size_t named = 0;
    for (const auto& [key, record] : app.records_index.entries()) {
        bool local = peer_ip_for_record(*record) == "127.0.0.1";
        EXPECT_EQ(record->resolved_name, local ? "localhost" : "") << key;
        named += local ? 1 : 0;
    }
    EXPECT_EQ(named, 5u);  // the listener and four keys of the loopback connection
    EXPECT_EQ(stored(paths, &JSONStore::resolved_names),
              (json::object{{"127.0.0.1", "localhost"}}));
    EXPECT_EQ(app.ui_queue->try_take()->kind, "scan_complete");
    EXPECT_FALSE(app.ui_queue->try_take().has_value());

    // The next cycle gives its records the stored name.
    app.scan_once(true);
    EXPECT_EQ(app.records_index.find(SHARED_KEY)->resolved_name, "localhost");
}

TEST(FixedLocalName, CoversTheFiveLocalAddressesOnly) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"::1", "localhost"},          {"127.0.0.1", "localhost"},
        {"*", "local wildcard"},       {"::", "local wildcard"},
        {"0.0.0.0", "local wildcard"}, {"::0", std::nullopt},
        {"127.0.0.2", std::nullopt},   {"", std::nullopt},
    };
    for (const auto& [ip, name] : cases) {
        EXPECT_EQ(OndrelApp::fixed_local_name(ip), name) << ip;
    }
}

TEST_F(ApplicationTest, ActionAppliesToTheRecordAndItsPeer) {
    OndrelApp app(paths);
    app.scan_once(true);
    EXPECT_EQ(app.apply_action("no such key", "block"), std::nullopt);

    EXPECT_EQ(app.apply_action(FIRST_KEY, "block"), "198.51.100.7");
    EXPECT_EQ(app.records_index.find(FIRST_KEY)->action, "block");
    json::value peer = stored(paths, &JSONStore::peers).at("198.51.100.7");
    EXPECT_EQ(peer.at("action"), "block");
    EXPECT_EQ(peer.at("blocked"), true);
    EXPECT_EQ(peer.at("hit_count"), 2);
    EXPECT_EQ(stored(paths, &JSONStore::blocklist).at("ips"), (json::array{"198.51.100.7"}));
}

TEST_F(ApplicationTest, NotesLoseTrailingWhiteSpaceOnly) {
    OndrelApp app(paths);
    app.scan_once(true);
    app.save_notes("198.51.100.7", "  seen at night\n\tnot since \t\r\n\n");
    EXPECT_EQ(stored(paths, &JSONStore::peers).at("198.51.100.7").at("notes"),
              "  seen at night\n\tnot since");
    app.save_notes("198.51.100.7", " \n\t");
    EXPECT_EQ(stored(paths, &JSONStore::peers).at("198.51.100.7").at("notes"), "");
}

TEST_F(ApplicationTest, SnapshotHoldsElevenMembersInOrder) {
    write_file(paths.config_path, R"({"theme": "light", "z_first": 1})");
    OndrelApp app(paths);
    write_file(commands.dir() / "ss.1.out", "");
    app.scan_once(true);  // nothing listed, nothing logged
    json::object empty = app.build_snapshot(Statistics{});
    EXPECT_EQ(keys_of(empty),
              (std::vector<std::string>{"meta", "config", "state", "statistics", "peers",
                                        "blocklist", "policies", "resolved_names",
                                        "connection_history", "recent_connections", "events"}));
    EXPECT_EQ(keys_of(empty.at("meta")),
              (std::vector<std::string>{"app_name", "app_version", "exported_at"}));
    EXPECT_EQ(empty.at("meta").at("app_version"), "1.1.0 Experimental");
    EXPECT_EQ(empty.at("config"), json::parse(R"({"theme": "light", "z_first": 1})"));
    EXPECT_EQ(empty.at("recent_connections"), json::array());
    EXPECT_EQ(empty.at("events"), json::array());  // no events file yet

    app.scan_once(true);
    Statistics statistics{10, 7, 6, 2, 1, 0};
    json::object full = app.build_snapshot(statistics);
    EXPECT_EQ(full.at("statistics"),
              json::parse(R"({"visible": "10", "established": "7", "unique_peers": "6",
                              "listeners": "2", "unknown": "1", "reconnects": "0"})"));
    const json::array& recent = full.at("recent_connections").as_array();
    ASSERT_EQ(recent.size(), app.records_index.size());
    for (std::size_t i = 0; i < recent.size(); ++i) {
        EXPECT_EQ(recent[i], json::value(to_json(*app.records_index.entries()[i].second)));
    }
    EXPECT_EQ(full.at("events").as_array().size(), 11u);

    fs::path target = home.path() / "exports" / "new" / "snapshot.json";
    app.export_json(target, statistics);
    EXPECT_EQ(keys_of(read_json(target)), keys_of(full));
    EXPECT_THROW(app.export_json(paths.config_path / "under-a-file.json", statistics),
                 std::system_error);
}

TEST_F(ApplicationTest, SetAsideFilesAreReportedAtConstruction) {
    write_file(paths.peers_path, "{ not json");
    OndrelApp app(paths);
    std::optional<UiMessage> message = app.ui_queue->try_take();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->kind, "log");
    const std::string& text = std::get<std::string>(message->payload);
    EXPECT_EQ(
        text.rfind("Set aside unreadable " + paths.peers_path.string() + " as peers.json.corrupt-",
                   0),
        0u)
        << text;
}

}  // namespace
}  // namespace ondrel::testing
