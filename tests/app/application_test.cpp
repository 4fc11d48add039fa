// The application object in-process: the monitor worker, cycles that meet,
// files that cannot be written, names, actions, notes and the snapshot.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/application.hpp"
#include "app_test_support.hpp"
#include "support/app_access.hpp"
#include "support/stored_files.hpp"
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
        if (message_kind(message) == kind && text_of(message).rfind(prefix, 0) == 0) {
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
    OndrelApp app(paths, own_system());
    ASSERT_TRUE(app.start_monitoring(one_second()).started);
    EXPECT_TRUE(app.monitor_running());
    EXPECT_FALSE(app.start_monitoring(one_second()).started);

    std::vector<UiMessage> messages =
        take_until(app, [](const auto& taken) { return has_scan_complete(taken, 1); });
    ASSERT_TRUE(has_scan_complete(messages, 1));

    // Stopped but not yet ended: a new start is still refused.
    app.stop_monitoring();
    EXPECT_FALSE(app.start_monitoring(one_second()).started);
    ASSERT_TRUE(ended(app));
    messages = take_until(app, [](const auto& taken) { return taken.size() >= 2; });
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(message_kind(messages[0]), "status");
    EXPECT_EQ(text_of(messages[0]), "Stopped");
    EXPECT_EQ(message_kind(messages[1]), "log");
    EXPECT_EQ(text_of(messages[1]), "Monitoring stopped");

    // The ended worker's thread is reclaimed and a new one starts.
    EXPECT_TRUE(app.start_monitoring(one_second()).started);
    EXPECT_TRUE(app.monitor_running());
}

// A new interval reaches the pause the monitor is in: after a cycle that set
// an hour, applying one second starts the next cycle without Stop and Start.
TEST_F(ApplicationTest, NewIntervalTakesEffectInThePauseUnderWay) {
    OndrelApp app(paths, own_system());
    WindowSettings hourly = one_second();
    hourly.interval_text = "3600";
    ASSERT_TRUE(app.start_monitoring(hourly).started);
    std::vector<UiMessage> messages =
        take_until(app, [](const auto& taken) { return has_scan_complete(taken, 1); });
    ASSERT_TRUE(has_scan_complete(messages, 1));

    app.apply_settings(one_second());
    messages = take_until(app, [](const auto& taken) { return has_scan_complete(taken, 2); });
    EXPECT_TRUE(has_scan_complete(messages, 2)) << "the hour's pause was not cut short";
    app.stop_monitoring();
    ASSERT_TRUE(ended(app));
}

TEST_F(ApplicationTest, ScanNowWhileMonitoringGivesTwoWholeCycles) {
    // The monitor's first run of ss waits at a gate, so that "Scan Now" runs
    // its whole cycle while the monitor's cycle is still open.
    GatedSocketTable table(1, read_fixture("ss_worked_example.txt"));
    OndrelApp app(paths, table.system());
    const OpenOnExit release(table.go);
    ASSERT_TRUE(app.start_monitoring(one_second()).started);
    ASSERT_TRUE(wait_until([&] { return table.inside.is_open(); }));

    const OndrelApp::StartOutcome scan_now = app.scan_now(one_second());
    ASSERT_TRUE(scan_now.started);
    EXPECT_EQ(scan_now.settings.interval, 1);
    EXPECT_FALSE(app.scan_now(one_second()).started) << "a second press queues nothing";
    std::vector<UiMessage> messages =
        take_until(app, [](const auto& taken) { return has_scan_complete(taken, 1); });
    ASSERT_TRUE(has_scan_complete(messages, 1));
    EXPECT_TRUE(app.monitor_running());
    ASSERT_TRUE(wait_until([&] { return !app.scan_now_running(); }));

    table.go.open();
    messages = take_until(app, [](const auto& taken) { return has_scan_complete(taken, 1); });
    ASSERT_TRUE(has_scan_complete(messages, 1));
    app.stop_monitoring();
    ASSERT_TRUE(ended(app));

    // Exactly the two cycles: each counted each key once (the shared key
    // twice) and logged its eleven events as one block in order.
    const std::int64_t cycles = 2;
    EXPECT_EQ(stored(paths, Document::connection_history).at(FIRST_KEY).at("seen_count").as_int64(),
              cycles);
    json::value history = stored(paths, Document::connection_history);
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

// No operation throws for a change it cannot save: each keeps the change in
// memory, posts "Could not save data" and gives that it did not save. The
// event log has the line once, until a save works again.
TEST_F(ApplicationTest, OperationsThatCannotSavePostItAndKeepTheChange) {
    OndrelApp app(paths, own_system());
    // A directory where the journal goes: no append can succeed, not even as root.
    const fs::path journal = paths.data_dir / "journal.jsonl";
    fs::create_directory(journal);
    ConnectionRecord record;
    record.proto = "tcp";
    record.local_ip = "192.168.1.20";
    record.local_port = 51234;
    record.remote_ip = "198.51.100.7";
    record.remote_port = 15365;
    record.pid = 2211;
    record.state = "ESTAB";
    record.observed_at = "2024-05-01T12:00:00+00:00";
    ASSERT_EQ(record_key(record), FIRST_KEY);
    AppAccess::put_record(app, record);
    WindowLayout layout;
    layout.pane_split = std::pair(700, 300);
    const struct {
        const char* name;
        std::function<bool()> operation;
        std::function<bool()> kept;
    } cases[] = {
        {"apply_settings",
         [&] {
             WindowSettings settings;
             settings.only_i2p = false;
             return app.apply_settings(settings).saved;
         },
         [&] { return !app.initial_settings().only_i2p; }},
        {"store_theme", [&] { return app.store_theme("light"); },
         [&] { return app.initial_settings().theme == "light"; }},
        {"store_layout", [&] { return app.store_layout(layout); },
         [&] { return app.initial_layout() == layout; }},
        {"apply_action", [&] { return app.apply_action(FIRST_KEY, "block").saved; },
         [&] { return app.action_for_peer("198.51.100.7") == "block"; }},
        {"save_notes", [&] { return app.save_notes("198.51.100.7", "kept"); },
         [&] { return app.peer("198.51.100.7").value().notes == "kept"; }},
        {"apply_resolved_name", [&] { return app.apply_resolved_name("198.51.100.7", "kept"); },
         [&] { return app.record(FIRST_KEY)->resolved_name == "kept"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool saved = true;
        ASSERT_NO_THROW(saved = c.operation());
        EXPECT_FALSE(saved);
        EXPECT_TRUE(c.kept());
        std::vector<UiMessage> messages;
        while (std::optional<UiMessage> message = app.take_message()) {
            messages.push_back(*message);
        }
        EXPECT_EQ(has_text(messages, "log", "Could not save data: "), &c == &cases[0]);
        EXPECT_TRUE(has_text(messages, "status", "Could not save data"));
    }

    // The next write that can saves what the failed ones kept.
    fs::remove(journal);
    EXPECT_TRUE(app.save_notes("198.51.100.7", "saved"));

    EXPECT_EQ(stored(paths, Document::config).at("theme"), "light");
    EXPECT_EQ(stored(paths, Document::config).at("pane_split"), (json::array{700, 300}));
    EXPECT_EQ(stored(paths, Document::blocklist).at("ips"), (json::array{"198.51.100.7"}));
    EXPECT_EQ(stored(paths, Document::resolved_names).at("198.51.100.7"), "kept");
    EXPECT_EQ(stored(paths, Document::peers).at("198.51.100.7").at("notes"), "saved");

    // After a save that worked, the next failure is logged again.
    fs::remove(journal);
    fs::create_directory(journal);
    EXPECT_FALSE(app.save_notes("198.51.100.7", "not saved"));
    std::vector<UiMessage> messages;
    while (std::optional<UiMessage> message = app.take_message()) {
        messages.push_back(*message);
    }
    EXPECT_TRUE(has_text(messages, "log", "Could not save data: "));
}

TEST_F(ApplicationTest, CycleThatCannotSaveReportsItAndMonitoringGoesOn) {
    OndrelApp app(paths, own_system());
    // A directory where the journal goes: no cycle can append to it, not even
    // as root.
    const fs::path journal = paths.data_dir / "journal.jsonl";
    fs::create_directory(journal);
    ASSERT_TRUE(app.start_monitoring(one_second()).started);
    std::vector<UiMessage> messages =
        take_until(app, [](const auto& taken) { return has_scan_complete(taken, 1); });
    ASSERT_TRUE(has_scan_complete(messages, 1));
    EXPECT_TRUE(has_text(messages, "log", "Could not save data: "));
    EXPECT_TRUE(has_text(messages, "status", "Could not save data"));
    EXPECT_TRUE(app.monitor_running());

    // Once the directory is gone the next cycle writes everything it holds.
    fs::remove(journal);
    messages = take_until(app, [](const auto& taken) { return has_scan_complete(taken, 1); });
    ASSERT_TRUE(has_scan_complete(messages, 1));
    EXPECT_FALSE(has_text(messages, "log", "Could not save data"));
    app.stop_monitoring();
    ASSERT_TRUE(ended(app));
    std::int64_t cycles =
        stored(paths, Document::connection_history).at(FIRST_KEY).at("seen_count").as_int64();
    EXPECT_GE(cycles, 2);
    EXPECT_EQ(stored(paths, Document::state).at("scan_count"), 11 * cycles);
    EXPECT_EQ(stored_events(paths).size(), static_cast<std::size_t>(11 * cycles));
    EXPECT_EQ(stored(paths, Document::config).at("scan_interval_sec"), 1);
}

// A scan that could not read the table stores nothing: no history, peer,
// event, inactive mark, activity point or journal line. So the connection
// listed before and after it has been seen twice and never came back.
TEST_F(ApplicationTest, FailedScanStoresNothingAndCountsNoReconnect) {
    const fs::path fail = commands.dir() / "fail";
    commands.add_script("ss", "if [ -f '" + fail.string() + "' ]; then exit 1; fi\n/bin/cat '" +
                                  (commands.dir() / "ss.default.out").string() + "'");
    OndrelApp app(paths, own_system());
    ASSERT_TRUE(app.run_scan_cycle().scan_failure.empty());
    take_until(app, [](const auto& taken) { return has_scan_complete(taken, 1); });
    const fs::path journal = paths.data_dir / "journal.jsonl";
    const std::string journal_before = read_file(journal);
    const json::value history_before = stored(paths, Document::connection_history);
    const json::value peers_before = stored(paths, Document::peers);
    auto stored_activity = [&] { return to_json(JSONStore(paths).activity().points()); };
    const json::array activity_before = stored_activity();
    const std::size_t events_before = stored_events(paths).size();

    write_file(fail, "");
    const std::string failed = "Scan failed: ss -H -tupan exited with status 1";
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        const CycleReport report = app.run_scan_cycle();
        EXPECT_EQ(report.scan_failure, "ss -H -tupan exited with status 1");
        std::vector<UiMessage> messages = take_until(
            app, [](const auto&) { return false; }, 1s);
        EXPECT_EQ(count_kind(messages, "scan_complete"), 0u);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(text_of(messages.front()), failed);
        EXPECT_EQ(message_kind(messages.front()), "status");
        // The event log hears of it once, not at every interval.
        EXPECT_EQ(has_text(messages, "log", failed), cycle == 0);
        // So does the desktop.
        EXPECT_EQ(count_kind(messages, "notification"), cycle == 0 ? 1u : 0u);
    }
    EXPECT_EQ(read_file(journal), journal_before);
    EXPECT_EQ(stored(paths, Document::connection_history), history_before);
    EXPECT_EQ(stored(paths, Document::peers), peers_before);
    EXPECT_EQ(stored_activity(), activity_before);
    EXPECT_EQ(stored_events(paths).size(), events_before);

    fs::remove(fail);
    ASSERT_TRUE(app.run_scan_cycle().scan_failure.empty());
    const json::value entry = stored(paths, Document::connection_history).at(FIRST_KEY);
    EXPECT_EQ(entry.at("seen_count"), 2);
    EXPECT_EQ(entry.at("reconnect_count"), 0);
    std::vector<UiMessage> messages =
        take_until(app, [](const auto& taken) { return has_scan_complete(taken, 1); });
    EXPECT_FALSE(has_text(messages, "log", "Scan failed"));
    EXPECT_EQ(count_kind(messages, "notification"), 1u);

    // Once a scan has worked, the next failure is logged again.
    write_file(fail, "");
    app.run_scan_cycle();
    messages = take_until(
        app, [](const auto&) { return false; }, 1s);
    EXPECT_TRUE(has_text(messages, "log", failed));
}

// The pid that a hung fake ss wrote to `file` once it had started.
pid_t hung_child(const fs::path& file) {
    pid_t pid = 0;
    wait_until([&] {
        std::ifstream in(file);
        return static_cast<bool>(in >> pid) && pid > 0;
    });
    return pid;
}

// Whether the process is gone, or a zombie waiting for its reaper.
bool process_ended(pid_t pid) {
    return wait_until([pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string field;
        std::string name;
        char state = '?';
        return !(stat >> field >> name >> state) || state == 'Z';
    });
}

// An ss that never ends, whose own child holds the output open: the scan is
// given up at its limit as a failed scan (nothing stored, logged once), and
// the kill reaches the child too. The limit is the least time, or twice the
// interval when that is longer.
TEST_F(ApplicationTest, ScanCommandThatNeverEndsIsGivenUpAtItsLimit) {
    const fs::path pid_file = commands.dir() / "sleeper";
    commands.add_script("ss",
                        "echo 'tcp ESTAB 0 0 127.0.0.1:4444 127.0.0.1:7657'\n"
                        "sleep 1000 &\necho $! > '" +
                            pid_file.string() + "'\nwait");
    struct Case {
        ScanTimeLimit limit;
        const char* interval;
        const char* failure;
    };
    const Case cases[] = {
        {{300ms, 0}, "5", "ss -H -tupan did not finish within 300 ms"},
        {{300ms, 2}, "1", "ss -H -tupan did not finish within 2 s"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.failure);
        fs::remove(pid_file);
        System system = real_system();
        system.scan_time_limit = test.limit;
        OndrelApp app(paths, system);
        WindowSettings settings = app.initial_settings();
        settings.interval_text = test.interval;
        const CycleReport report = app.run_scan_cycle(&settings);
        EXPECT_EQ(report.scan_failure, test.failure);
        EXPECT_EQ(report.records, 0u);
        EXPECT_EQ(app.record_count(), 0u);
        EXPECT_TRUE(process_ended(hung_child(pid_file)));
        const std::vector<UiMessage> messages = take_until(
            app, [](const auto&) { return false; }, 1s);
        EXPECT_EQ(count_kind(messages, "scan_complete"), 0u);
        EXPECT_TRUE(has_text(messages, "status", "Scan failed: " + std::string(test.failure)));
        EXPECT_TRUE(has_text(messages, "log", "Scan failed: " + std::string(test.failure)));
    }
    EXPECT_EQ(ScanTimeLimit{}.least, 30s);
    EXPECT_EQ(ScanTimeLimit{}.intervals, 2);
}

// Closing never waits for a scan's command: with the monitor and Scan Now
// each in a scan that would run for an hour, closing kills both commands and
// the application ends, posting no failure for them.
TEST_F(ApplicationTest, ClosingKillsAHungScanAndEndsAtOnce) {
    const fs::path pids = commands.dir() / "pids";
    fs::create_directory(pids);
    commands.add_script("ss", "sleep 1000 &\necho $! > '" + pids.string() + "'/$$\nwait");
    auto started = [&] {
        std::vector<pid_t> found;
        for (const auto& entry : fs::directory_iterator(pids)) {
            found.push_back(hung_child(entry.path()));
        }
        return found;
    };
    std::vector<pid_t> sleepers;
    {
        System system = real_system();
        system.scan_time_limit = {1h, 0};
        OndrelApp app(paths, system);
        ASSERT_TRUE(app.start_monitoring(app.initial_settings()).started);
        ASSERT_TRUE(app.scan_now(app.initial_settings()).started);
        ASSERT_TRUE(wait_until([&] { return started().size() == 2; }));
        sleepers = started();
        EXPECT_TRUE(app.on_close());
        // Both workers end by themselves once their commands are killed.
        EXPECT_TRUE(wait_until([&] { return !app.monitor_running() && !app.scan_now_running(); }));
        const std::vector<UiMessage> messages = take_until(
            app, [](const auto&) { return false; }, 1s);
        EXPECT_FALSE(has_text(messages, "log", "Scan failed"));
        EXPECT_FALSE(has_text(messages, "status", "Scan failed"));
    }
    for (pid_t sleeper : sleepers) {
        EXPECT_TRUE(process_ended(sleeper));
    }
}

// The headless driver asked to end while its scan hangs: the command is
// killed with its group, the driver ends by itself and frees the instance
// lock for the next run.
TEST_F(ApplicationTest, TerminatingTheDriverKillsAHungScan) {
    const fs::path pid_file = commands.dir() / "sleeper";
    commands.add_script("ss", "sleep 1000 &\necho $! > '" + pid_file.string() + "'\nwait");
    TempDir output;
    const pid_t driver = start_driver(home.path(), commands.dir(), {"--cycles", "1"},
                                      {output.path() / "out", output.path() / "err"});
    const pid_t sleeper = hung_child(pid_file);
    ASSERT_GT(sleeper, 0);
    ASSERT_EQ(::kill(driver, SIGTERM), 0);
    EXPECT_EQ(wait_driver(driver), 128 + SIGTERM);
    EXPECT_TRUE(process_ended(sleeper));
    EXPECT_EQ(read_file(output.path() / "err"), "");

    commands.add_printing("ss", "");
    EXPECT_EQ(run_driver(home.path(), commands.dir(), {"--cycles", "1"}).status, 0);
}

TEST_F(ApplicationTest, LocalNameReachesEveryRecordOfThePeer) {
    OndrelApp app(paths, own_system());
    app.run_scan_cycle();
    EXPECT_EQ(app.resolve_peer_name("127.0.0.1"), "localhost");
    std::size_t named = 0;
    for (const IndexedRecord& indexed : app.all_records()) {
        const RecordPtr& record = indexed.record;
        bool local = peer_ip_for_record(*record) == "127.0.0.1";
        EXPECT_EQ(record->resolved_name, local ? "localhost" : "") << record_key(*record);
        named += local ? 1 : 0;
    }
    EXPECT_EQ(named, 5u);  // the listener and four keys of the loopback connection
    EXPECT_EQ(stored(paths, Document::resolved_names), (json::object{{"127.0.0.1", "localhost"}}));
    EXPECT_EQ(message_kind(*app.take_message()), "scan_complete");
    EXPECT_FALSE(app.take_message().has_value());

    // The next cycle gives its records the stored name.
    app.run_scan_cycle();
    EXPECT_EQ(app.record(SHARED_KEY)->resolved_name, "localhost");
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
    OndrelApp app(paths, own_system());
    app.run_scan_cycle();
    EXPECT_EQ(app.apply_action("no such key", "block").result,
              ActionOutcome::Result::unknown_record);
    for (const char* other : {"", "blocked", "allow", "observe it"}) {
        EXPECT_EQ(app.apply_action(FIRST_KEY, other).result, ActionOutcome::Result::invalid_action)
            << other;
    }
    EXPECT_EQ(stored(paths, Document::policies).at("peer_actions"), json::object());

    const ActionOutcome applied = app.apply_action(FIRST_KEY, " Block\n");
    EXPECT_EQ(applied.result, ActionOutcome::Result::applied);
    EXPECT_EQ(applied.ips, std::vector<std::string>{"198.51.100.7"});
    EXPECT_EQ(applied.action, PeerAction::block);
    EXPECT_TRUE(applied.saved);
    EXPECT_EQ(app.record(FIRST_KEY)->action, "block");
    json::value peer = stored(paths, Document::peers).at("198.51.100.7");
    EXPECT_EQ(peer.at("action"), "block");
    EXPECT_EQ(peer.at("blocked"), true);
    EXPECT_EQ(peer.at("hit_count"), 2);
    EXPECT_EQ(stored(paths, Document::blocklist).at("ips"), (json::array{"198.51.100.7"}));
}

// A peer that is not connected this run can be given an action through its
// address alone; its entry follows without counting a sighting. Several
// targets of one peer set its action once and count each connection.
TEST_F(ApplicationTest, ActionAppliesToPeersAndSeveralTargetsAtOnce) {
    {
        OndrelApp first_run(paths, own_system());
        first_run.run_scan_cycle();
        ASSERT_EQ(first_run.apply_action(FIRST_KEY, "block").result,
                  ActionOutcome::Result::applied);
        first_run.on_close();
    }
    OndrelApp app(paths, own_system());
    ASSERT_EQ(app.record_count(), 0u);
    const json::value before = stored(paths, Document::peers).at("198.51.100.7");

    const ActionOutcome unblocked =
        app.apply_action({{ActionTarget::Kind::peer, "198.51.100.7"}}, "observe");
    EXPECT_EQ(unblocked.result, ActionOutcome::Result::applied);
    EXPECT_EQ(unblocked.ips, std::vector<std::string>{"198.51.100.7"});
    EXPECT_EQ(stored(paths, Document::blocklist).at("ips"), json::array());
    EXPECT_EQ(stored(paths, Document::policies).at("peer_actions"),
              (json::object{{"198.51.100.7", "observe"}}));
    const json::value after = stored(paths, Document::peers).at("198.51.100.7");
    EXPECT_EQ(after.at("action"), "observe");
    EXPECT_EQ(after.at("blocked"), false);
    EXPECT_EQ(after.at("hit_count"), before.at("hit_count"));
    EXPECT_EQ(after.at("last_seen"), before.at("last_seen"));

    // An address with no entry still gets its policy; a vanished key is passed over.
    const ActionOutcome mixed = app.apply_action(
        {{ActionTarget::Kind::connection, "gone"}, {ActionTarget::Kind::peer, "203.0.113.250"}},
        "redirect");
    EXPECT_EQ(mixed.ips, std::vector<std::string>{"203.0.113.250"});
    EXPECT_FALSE(stored(paths, Document::peers).as_object().contains("203.0.113.250"));
    EXPECT_EQ(app.apply_action({{ActionTarget::Kind::connection, "gone"}}, "block").result,
              ActionOutcome::Result::unknown_record);

    app.run_scan_cycle();
    const std::string other_key = "tcp|192.168.1.20:38512|198.51.100.33:23456|2211|ESTAB";
    ASSERT_TRUE(app.record(other_key));
    const std::int64_t hits =
        stored(paths, Document::peers).at("198.51.100.7").at("hit_count").as_int64();
    const ActionOutcome several = app.apply_action({{ActionTarget::Kind::connection, FIRST_KEY},
                                                    {ActionTarget::Kind::connection, other_key},
                                                    {ActionTarget::Kind::connection, FIRST_KEY}},
                                                   "block");
    EXPECT_EQ(several.ips, (std::vector<std::string>{"198.51.100.7", "198.51.100.33"}));
    EXPECT_EQ(app.record(FIRST_KEY)->action, "block");
    EXPECT_EQ(app.record(other_key)->action, "block");
    EXPECT_EQ(stored(paths, Document::blocklist).at("ips"),
              (json::array{"198.51.100.33", "198.51.100.7"}));
    EXPECT_EQ(stored(paths, Document::peers).at("198.51.100.7").at("hit_count").as_int64(),
              hits + 2);
}

// The selected row may be cycles old: applying an action to it must not move
// the peer's last sighting back to the row's time.
TEST_F(ApplicationTest, ActionOnAnOlderRowKeepsThePeersLatestSighting) {
    write_file(commands.dir() / "ss.2.out",
               "tcp ESTAB 0 0 192.168.1.20:51240 198.51.100.7:15365 "
               "users:((\"java\",pid=2211,fd=188))\n");
    OndrelApp app(paths, own_system());
    app.run_scan_cycle();
    const TimeText row_time = app.record(FIRST_KEY)->observed_at;
    app.run_scan_cycle();
    const json::value latest = stored(paths, Document::peers).at("198.51.100.7").at("last_seen");
    ASSERT_NE(latest, json::value(row_time.str()));

    ASSERT_EQ(app.apply_action(FIRST_KEY, "block").result, ActionOutcome::Result::applied);
    const json::value peer = stored(paths, Document::peers).at("198.51.100.7");
    EXPECT_EQ(peer.at("last_seen"), latest);
    EXPECT_EQ(peer.at("hit_count"), 3);
    EXPECT_EQ(peer.at("blocked"), true);
}

TEST_F(ApplicationTest, NotesLoseTrailingWhiteSpaceOnly) {
    OndrelApp app(paths, own_system());
    app.run_scan_cycle();
    app.save_notes("198.51.100.7", "  seen at night\n\tnot since \t\r\n\n");
    EXPECT_EQ(stored(paths, Document::peers).at("198.51.100.7").at("notes"),
              "  seen at night\n\tnot since");
    app.save_notes("198.51.100.7", " \n\t");
    EXPECT_EQ(stored(paths, Document::peers).at("198.51.100.7").at("notes"), "");
}

TEST_F(ApplicationTest, SnapshotHoldsItsMembersInOrder) {
    write_file(paths.config_path, R"({"theme": "light", "z_first": 1})");
    OndrelApp app(paths, own_system());
    write_file(commands.dir() / "ss.1.out", "");
    app.run_scan_cycle();  // nothing listed, nothing logged
    json::object empty = AppAccess::snapshot(app, Statistics{});
    EXPECT_EQ(keys_of(empty),
              (std::vector<std::string>{"meta", "config", "state", "statistics", "peers",
                                        "blocklist", "policies", "resolved_names",
                                        "connection_history", "recent_connections", "events",
                                        "activity", "router", "peer_locations"}));
    EXPECT_EQ(keys_of(empty.at("meta")),
              (std::vector<std::string>{"app_name", "app_version", "exported_at"}));
    EXPECT_EQ(empty.at("meta").at("app_version"), "1.1.0 Experimental");
    EXPECT_EQ(empty.at("config"), json::parse(R"({"theme": "light", "z_first": 1})"));
    EXPECT_EQ(empty.at("recent_connections"), json::array());
    EXPECT_EQ(empty.at("events"), json::array());  // no events file yet
    // The empty cycle counts all the same: one scan, nothing seen.
    ASSERT_EQ(empty.at("activity").as_array().size(), 1u);
    EXPECT_EQ(empty.at("activity").at(0).at("scans"), 1);
    EXPECT_EQ(empty.at("activity").at(0).at("connections"), 0);

    app.run_scan_cycle();
    Statistics statistics{10, 7, 6, 2, 1, 0};
    json::object full = AppAccess::snapshot(app, statistics);
    EXPECT_EQ(full.at("statistics"),
              json::parse(R"({"visible": "10", "established": "7", "unique_peers": "6",
                              "listeners": "2", "unknown": "1", "reconnects": "0"})"));
    const json::array& recent = full.at("recent_connections").as_array();
    const std::vector<IndexedRecord> records = app.all_records();
    ASSERT_EQ(recent.size(), records.size());
    for (std::size_t i = 0; i < recent.size(); ++i) {
        EXPECT_EQ(recent[i], json::value(to_json(*records[i].record)));
    }
    EXPECT_EQ(full.at("events").as_array().size(), 11u);
    EXPECT_EQ(full.at("activity"), json::value(to_json(app.activity_since(0))));

    fs::path target = home.path() / "exports" / "new" / "snapshot.json";
    app.export_json(target, statistics);
    EXPECT_EQ(keys_of(read_json(target)), keys_of(full));
    EXPECT_THROW(app.export_json(paths.config_path / "under-a-file.json", statistics),
                 std::system_error);
}

// An export of a large store is copied in short holds of the store lock while
// other threads go on changing it, and still shows one moment: a writer that
// always changes the first entry before the last never shows the last ahead
// of the first in a snapshot.
TEST_F(ApplicationTest, SnapshotTakenWhileTheStoreChangesIsOneMoment) {
    OndrelApp app(paths, own_system());
    constexpr std::size_t COUNT = 40'000;
    auto connection = [](std::size_t i) {
        ConnectionRecord record;
        record.proto = "tcp";
        record.local_ip = "192.168.1.20";
        record.local_port = 20000;
        record.remote_ip = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) +
                           "." + std::to_string(i % 256);
        record.remote_port = 15365;
        record.state = "ESTAB";
        record.observed_at = "2024-05-01T12:00:00+00:00";
        return record;
    };
    AppAccess::store(app)
        .write([&](JSONStore& documents, StoreIndexes&) {
            for (std::size_t i = 0; i < COUNT; ++i) {
                documents.update_peer(connection(i));
            }
        })
        .run();
    for (std::size_t i = 0; i < COUNT; ++i) {
        AppAccess::put_record(app, connection(i));
    }
    const std::string first_peer = connection(0).remote_ip.str();
    const std::string last_peer = connection(COUNT - 1).remote_ip.str();

    std::atomic<bool> exporting{true};
    std::thread writer([&] {
        for (int turn = 1; exporting.load(); ++turn) {
            const std::string mark = std::to_string(turn);
            app.save_notes(first_peer, mark);
            ConnectionRecord first = connection(0);
            first.service_name = mark;
            AppAccess::put_record(app, first);
            app.save_notes(last_peer, mark);
            ConnectionRecord last = connection(COUNT - 1);
            last.service_name = mark;
            AppAccess::put_record(app, last);
        }
    });
    auto turn_of = [](const json::value& text) {
        return text.as_string().empty() ? 0 : std::stoi(std::string(text.as_string()));
    };
    for (int snapshot_number = 0; snapshot_number < 5; ++snapshot_number) {
        SCOPED_TRACE(snapshot_number);
        const json::object snapshot = AppAccess::snapshot(app, Statistics{});
        const json::object& peers = snapshot.at("peers").as_object();
        ASSERT_EQ(peers.size(), COUNT);
        const int first_notes = turn_of(peers.at(first_peer).at("notes"));
        const int last_notes = turn_of(peers.at(last_peer).at("notes"));
        EXPECT_TRUE(first_notes == last_notes || first_notes == last_notes + 1)
            << first_notes << " and " << last_notes;
        const json::array& recent = snapshot.at("recent_connections").as_array();
        ASSERT_EQ(recent.size(), COUNT);
        const int first_record = turn_of(recent.front().at("service_name"));
        const int last_record = turn_of(recent.back().at("service_name"));
        EXPECT_TRUE(first_record == last_record || first_record == last_record + 1)
            << first_record << " and " << last_record;
    }
    exporting = false;
    writer.join();
}

// Entries removed while an export copies the store leave the copy too: a
// remover that notes on the first peer how many peers it has removed, in the
// same write, never shows a snapshot with more peers than that leaves.
TEST_F(ApplicationTest, SnapshotTakenWhilePeersAreRemovedIsOneMoment) {
    OndrelApp app(paths, own_system());
    constexpr std::size_t COUNT = 40'000;
    auto peer_ip = [](std::size_t i) {
        return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
               std::to_string(i % 256);
    };
    AppAccess::store(app)
        .write([&](JSONStore& documents, StoreIndexes&) {
            for (std::size_t i = 0; i < COUNT; ++i) {
                ConnectionRecord record;
                record.proto = "tcp";
                record.local_ip = "192.168.1.20";
                record.remote_ip = peer_ip(i);
                record.state = "ESTAB";
                record.observed_at = "2024-05-01T12:00:00+00:00";
                documents.update_peer(record);
            }
            // Notes keep the first peer from expiring.
            documents.save_peer_notes(peer_ip(0), "0");
        })
        .run();
    const TimeText::Instant cutoff = *instant_of(TimeText("2025-01-01T00:00:00+00:00"));

    std::atomic<bool> exporting{true};
    std::thread remover([&] {
        std::size_t removed = 0;
        // From the front, where the copy has been already.
        for (std::size_t next = 1; next < COUNT && exporting.load();) {
            ExpiredEntries batch;
            for (int n = 0; n < 20 && next < COUNT; ++n) {
                batch.peers.push_back(peer_ip(next++));
            }
            AppAccess::store(app)
                .write([&](JSONStore& documents, StoreIndexes&) {
                    removed += documents.remove_expired(cutoff, batch, nullptr).peers;
                    documents.save_peer_notes(peer_ip(0), std::to_string(removed));
                })
                .run();
        }
    });
    for (int snapshot_number = 0; snapshot_number < 5; ++snapshot_number) {
        SCOPED_TRACE(snapshot_number);
        const json::object snapshot = AppAccess::snapshot(app, Statistics{});
        const json::object& peers = snapshot.at("peers").as_object();
        const std::size_t removed =
            std::stoul(std::string(peers.at(peer_ip(0)).at("notes").as_string()));
        EXPECT_EQ(peers.size(), COUNT - removed);
    }
    exporting = false;
    remover.join();
}

// Three cycles: everything, nothing, everything again. Which minutes they fall
// in depends on the clock, so the points are folded into one before comparing.
TEST_F(ApplicationTest, EachCycleAddsItsFiguresToTheActivityOfItsMinute) {
    write_file(commands.dir() / "ss.2.out", "");
    OndrelApp app(paths, own_system());
    AppAccess::store(app)
        .write([](JSONStore& documents, StoreIndexes&) {
            documents.set_action_for_peer("198.51.100.7", PeerAction::block);
        })
        .run();
    for (int cycle = 0; cycle < 3; ++cycle) {
        app.run_scan_cycle();
    }
    // Levels at their highest, events added up, as one minute would hold them.
    ActivityPoint summed;
    for (const ActivityPoint& point : app.activity_since(0)) {
        fold_cycle(summed, point);
    }
    // The records index holds one full cycle's keys, as the cards count them.
    ShownConnections table;
    table.rebuild(ConnectionFilter{}, app.all_records());
    const Statistics full_cycle = table.statistics();
    std::int64_t reconnects = 0;
    const json::value history = stored(paths, Document::connection_history);
    for (const auto& entry : history.as_object()) {
        reconnects += entry.value().at("reconnect_count").as_int64();
    }
    EXPECT_EQ(summed.scans, 3);
    // A cycle counts what it listed, as its "scan_complete" does: the 11
    // sockets of the worked example, 8 of them established, two of which
    // share a key and so one row of the table.
    EXPECT_EQ(summed.connections, 11);
    EXPECT_EQ(summed.established, 8);
    EXPECT_EQ(full_cycle.established, 7);
    EXPECT_EQ(summed.unique_peers, full_cycle.unique_peers);
    EXPECT_EQ(summed.listeners, full_cycle.listeners);
    EXPECT_EQ(summed.new_peers, static_cast<std::int64_t>(app.all_peers().size()));
    EXPECT_GT(reconnects, 0);
    EXPECT_EQ(summed.reconnects, reconnects);
    // The blocked peer's one connection, in the two cycles that listed it.
    EXPECT_EQ(summed.blocked_hits, 2);
}

TEST_F(ApplicationTest, SetAsideFilesAreReportedAtConstruction) {
    write_file(paths.peers_path, "{ not json");
    OndrelApp app(paths, own_system());
    std::optional<UiMessage> message = app.take_message();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message_kind(*message), "log");
    const std::string text = text_of(*message);
    EXPECT_EQ(
        text.rfind("Set aside unreadable " + paths.peers_path.string() + " as peers.json.corrupt-",
                   0),
        0u)
        << text;
}

}  // namespace
}  // namespace ondrel::testing
