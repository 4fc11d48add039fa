// Faults injected for real into the running program: a disk that fills up
// while it monitors, a data directory it cannot write, and a socket-table
// command that takes its time. Failures are made so that root cannot bypass
// them either (CI runs as root, where permission bits stop no write): a file
// size limit on the process, a regular file where a directory must be, a
// directory where a temporary file must be.

#include <sys/resource.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <thread>

#include "app/application.hpp"
#include "app_test_support.hpp"
#include "core/json_files.hpp"
#include "support/app_access.hpp"
#include "support/stored_files.hpp"
#include "support/test_support.hpp"

namespace ondrel::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;

std::vector<fs::path> store_files(const DataPaths& paths) {
    return {paths.peers_path,          paths.blocklist_path, paths.policies_path,
            paths.config_path,         paths.state_path,     paths.connection_history_path,
            paths.resolved_names_path, paths.events_path};
}

// Every file that exists reads back whole, and no temporary is left over.
void expect_files_whole(const DataPaths& paths) {
    for (const fs::path& file : store_files(paths)) {
        if (fs::exists(file)) {
            EXPECT_EQ(read_json_file(file).status, LoadResult::Status::ok) << file;
        }
        EXPECT_FALSE(fs::exists(file.string() + ".tmp")) << file;
    }
}

// A fake ss whose n-th run prints 20 sockets of its own, so that every cycle
// brings 20 new connections. Before the run named by `wait_at` it waits for
// the file "go" in its directory.
void add_stepping_ss(const fs::path& dir, int wait_at) {
    write_file(dir / "ss",
               "#!/bin/sh\n"
               "d='" +
                   dir.string() +
                   "'\n"
                   "n=$(( $(cat \"$d/ss.count\" 2>/dev/null || echo 0) + 1 ))\n"
                   "echo $n > \"$d/ss.count\"\n"
                   "if [ $n -eq " +
                   std::to_string(wait_at) +
                   " ]; then\n"
                   "  while [ ! -f \"$d/go\" ]; do sleep 0.05; done\n"
                   "fi\n"
                   "awk -v n=$n 'BEGIN { for (i = 0; i < 20; i++)\n"
                   "  printf \"tcp ESTAB 0 0 192.168.1.20:%d 198.51.100.%d:15365\\n\", "
                   "20000 + 100 * n + i, i }'\n");
    ::chmod((dir / "ss").c_str(), 0755);
}

std::string key_of(int run, int i) {
    return "tcp|192.168.1.20:" + std::to_string(20000 + 100 * run + i) + "|198.51.100." +
           std::to_string(i) + ":15365|0|ESTAB";
}

// A store whose history and events files are far larger than the small ones.
void seed_large_files(const DataPaths& paths) {
    json::object history;
    for (int i = 0; i < 2000; ++i) {
        history["tcp|10.0.0.1:" + std::to_string(30000 + i) + "|10.0.1.1:4444|0|ESTAB"] = {
            {"first_seen", "2024-05-01T12:00:00+00:00"},
            {"last_seen", "2024-05-01T12:00:00+00:00"},
            {"seen_count", 1},
            {"reconnect_count", 0},
            {"was_active", false}};
    }
    json::array events;
    for (int i = 0; i < 1000; ++i) {
        events.push_back({{"proto", "tcp"}, {"local_port", i}});
    }
    ensure_dirs(paths);
    save_json(paths.connection_history_path, history);
    save_json(paths.events_path, events);
}

TEST(FullDisk, MonitoringReportsItKeepsTheOldFilesAndSavesAllOnceSpaceReturns) {
    TempDir home, commands, output;
    const DataPaths paths = DataPaths::for_home(home.path());
    seed_large_files(paths);
    add_stepping_ss(commands.path(), 4);
    const std::string history_before = read_file(paths.connection_history_path);
    const std::string events_before = read_file(paths.events_path);
    // Room for the journal line of the theme at start-up, none for a cycle's.
    constexpr std::uint64_t limit = 4 * 1024;
    ASSERT_GT(history_before.size(), limit);
    ASSERT_GT(events_before.size(), limit);

    const DriverOutput files{output.path() / "out", output.path() / "err"};
    const pid_t child = start_driver(home.path(), commands.path(), {"--cycles", "5"}, files, limit);
    // Three cycles on a full disk; the fourth waits inside the command.
    ASSERT_TRUE(wait_until([&] { return count_of(read_file(files.out), "scan_complete") == 3; }))
        << read_file(files.out) << read_file(files.err);
    const std::string out = read_file(files.out);
    EXPECT_GE(count_of(out, R"(["status","Could not save data"])"), 3u) << out;
    // Logged once, not at every cycle.
    EXPECT_EQ(count_of(out, R"(["log","Could not save data: )"), 1u) << out;
    EXPECT_EQ(read_file(paths.connection_history_path), history_before);
    EXPECT_EQ(read_file(paths.events_path), events_before);
    expect_files_whole(paths);
    EXPECT_EQ(stored(paths, Document::config).at("theme"), "dark");  // a small line fits

    // Space comes back while the program runs.
    const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(child, RLIMIT_FSIZE, &unlimited, nullptr), 0);
    write_file(commands.path() / "go", "");
    ASSERT_EQ(wait_driver(child), 0) << read_file(files.err);
    expect_files_whole(paths);

    // Everything seen while the disk was full is on disk now.
    const json::value history = read_json(paths.connection_history_path);
    EXPECT_EQ(history.as_object().size(), 2000u + 5 * 20);
    for (int run = 1; run <= 5; ++run) {
        EXPECT_TRUE(history.as_object().contains(key_of(run, 0))) << run;
    }
    EXPECT_EQ(read_json(paths.events_path).as_array().size(), 1000u + 5 * 20);
    EXPECT_EQ(read_json(paths.state_path).at("scan_count"), 5 * 20);

    // And a later start reads it all without setting anything aside.
    const DriverRun later = run_driver(home.path(), commands.path(), {"--cycles", "1"});
    ASSERT_EQ(later.status, 0) << later.err;
    EXPECT_EQ(later.messages.size(), 1u) << later.out;
    EXPECT_EQ(read_json(paths.state_path).at("scan_count"), 6 * 20);
}

TEST(UnwritableDataDirectory, AtStartUpTheProgramSaysSoAndLosesNothing) {
    struct Case {
        const char* name;
        // Puts the obstacle in place; gives the path whose bytes must survive.
        std::function<fs::path(const DataPaths&)> block;
    };
    const Case cases[] = {
        {"a file where the data directory goes",
         [](const DataPaths& paths) {
             fs::create_directories(paths.base_dir);
             write_file(paths.data_dir, "mine");
             return paths.data_dir;
         }},
        {"a file where the base directory goes",
         [](const DataPaths& paths) {
             fs::create_directories(paths.base_dir.parent_path());
             write_file(paths.base_dir, "mine");
             return paths.base_dir;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home, commands;
        const DataPaths paths = DataPaths::for_home(home.path());
        add_stepping_ss(commands.path(), 0);
        const fs::path kept = c.block(paths);
        const DriverRun run = run_driver(home.path(), commands.path(), {"--cycles", "1"});
        // A clear refusal, not a crash: an exit status, and the path in the message.
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("cannot create directory"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(paths.base_dir.string()), std::string::npos) << run.err;
        EXPECT_EQ(read_file(kept), "mine");
    }
}

TEST(UnwritableDataDirectory, NoFileWritableFromStartUpOnThenWritableAgain) {
    TempDir home, commands;
    const DataPaths paths = DataPaths::for_home(home.path());
    add_stepping_ss(commands.path(), 0);
    ASSERT_EQ(run_driver(home.path(), commands.path(), {"--cycles", "1"}).status, 0);
    std::vector<std::string> before;
    for (const fs::path& file : store_files(paths)) {
        before.push_back(read_file(file));
        // No write can succeed, not even as root.
        fs::create_directory(file.string() + ".tmp");
    }
    const fs::path journal = paths.data_dir / "journal.jsonl";
    fs::create_directory(journal);

    const DriverRun blocked = run_driver(home.path(), commands.path(), {"--cycles", "2"});
    EXPECT_EQ(blocked.status, 0) << blocked.err;
    EXPECT_EQ(count_of(blocked.out, "scan_complete"), 2u) << blocked.out;
    // Start-up, both cycles and closing each say so.
    EXPECT_EQ(count_of(blocked.out, R"(["status","Could not save data"])"), 4u) << blocked.out;
    const auto files = store_files(paths);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(read_file(files[i]), before[i]) << files[i];
    }

    for (const fs::path& file : files) {
        fs::remove(file.string() + ".tmp");
    }
    fs::remove(journal);
    const DriverRun freed = run_driver(home.path(), commands.path(), {"--cycles", "1"});
    EXPECT_EQ(freed.status, 0) << freed.err;
    EXPECT_EQ(count_of(freed.out, "Could not save data"), 0u) << freed.out;
    expect_files_whole(paths);
    // The run after the first was lost with its process; this one is saved.
    EXPECT_EQ(read_json(paths.state_path).at("scan_count"), 2 * 20);
}

TEST(SlowSocketTable, UiOperationsGoOnWhileTheWorkerWaitsForTheCommand) {
    TempDir home;
    const DataPaths paths = DataPaths::for_home(home.path());
    // The first cycle's command waits at the gate until the test opens it.
    GatedSocketTable table(1, read_fixture("ss_worked_example.txt"));
    OndrelApp app(paths, table.system());
    const OpenOnExit release(table.go);
    WindowSettings settings;
    settings.interval_text = "1";
    ASSERT_TRUE(app.start_monitoring(settings).started);
    ASSERT_TRUE(wait_until([&] { return table.inside.is_open(); }));

    // What the window does on its thread while the worker waits: each of
    // these takes the store lock, which the worker must not hold meanwhile.
    app.save_notes("198.51.100.7", "still responsive");
    app.store_theme("light");
    const json::object snapshot = AppAccess::snapshot(app, Statistics{});
    app.take_message();
    EXPECT_FALSE(table.answered.is_open())
        << "the worker left the command before the UI thread was served";
    EXPECT_EQ(snapshot.size(), 14u);

    table.go.open();
    ASSERT_TRUE(wait_until([&] { return table.answered.is_open(); }));
    app.stop_monitoring();
    ASSERT_TRUE(wait_until([&] { return !app.monitor_running(); }));
}

}  // namespace
}  // namespace ondrel::testing
