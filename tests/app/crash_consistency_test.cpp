// Crash consistency: the program is killed with SIGKILL at random moments while
// it monitors a busy socket table over a large store, the way storage engines
// are tested; the moments fall on start-up replays, cycles, journal appends and
// compactions alike. After every kill each file it keeps must be whole and
// readable, and the next start must load every one of them (none set aside)
// with every cycle that had returned before the kill, no count gone back,
// every logged record in the events exactly once, and every such cycle counted
// in the activity points.
//
// ONDREL_CRASH_KILLS sets the number of kills (20 by default) and
// ONDREL_CRASH_SEED the seed of the kill moments, to repeat a failing run.

#include <signal.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>
#include <unordered_set>

#include "app_test_support.hpp"
#include "core/json_files.hpp"
#include "store/json_store.hpp"
#include "support/test_support.hpp"

namespace ondrel::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr int SEEDED_HISTORY = 50000;
constexpr int SEEDED_PEERS = 5000;
constexpr int SEEDED_EVENTS = 15000;

std::int64_t env_number(const char* name, std::int64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoll(text, nullptr, 10) : fallback;
}

// 400 sockets per scan: 200 that stay and 200 whose remote port moves on by
// one every scan, so each cycle brings new connections and new history entries.
void add_busy_ss(const fs::path& dir) {
    write_file(dir / "ss",
               "#!/bin/sh\n"
               "d='" +
                   dir.string() +
                   "'\n"
                   "n=$(( $(cat \"$d/ss.count\" 2>/dev/null || echo 0) + 1 ))\n"
                   "echo $n > \"$d/ss.count\"\n"
                   "awk -v n=$n 'BEGIN { for (i = 0; i < 400; i++) {\n"
                   "  port = i < 200 ? 15000 + i : 16000 + (i + n) % 5000\n"
                   "  printf \"tcp   ESTAB  0      0      192.168.1.20:%d    198.51.100.%d:%d  "
                   "users:((\\\"java\\\",pid=2211,fd=%d))\\n\", 20000 + i, i % 250, port, 100 + i\n"
                   "} }'\n");
    ::chmod((dir / "ss").c_str(), 0755);
}

// A store of a busy router's size, written the program's own way.
void seed_store(const DataPaths& paths) {
    const std::string seen = "2024-05-01T12:00:03.417211+00:00";
    json::object history;
    history.reserve(SEEDED_HISTORY);
    for (int i = 0; i < SEEDED_HISTORY; ++i) {
        history["tcp|192.168.1.20:" + std::to_string(30000 + i % 30000) + "|10.0." +
                std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + ":" +
                std::to_string(40000 + i / 30000) + "|2211|ESTAB"] = {
            {"first_seen", seen},   {"last_seen", seen},   {"seen_count", 3},
            {"reconnect_count", 1}, {"was_active", false},
        };
    }
    json::object peers;
    for (int i = 0; i < SEEDED_PEERS; ++i) {
        const std::string ip =
            "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        peers[ip] = {{"ip", ip},
                     {"first_seen", seen},
                     {"last_seen", seen},
                     {"states", {"ESTAB"}},
                     {"local_ports", {30000}},
                     {"remote_ports", {40000}},
                     {"processes", {"java"}},
                     {"classifications", {"java_network"}},
                     {"hit_count", 10},
                     {"reconnect_count", 1},
                     {"action", "observe"},
                     {"blocked", false},
                     {"resolved_name", ""},
                     {"notes", ""}};
    }
    json::array events;
    for (int i = 0; i < SEEDED_EVENTS; ++i) {
        events.push_back({{"proto", "tcp"}, {"local_port", 30000 + i}, {"observed_at", seen}});
    }
    ensure_dirs(paths);
    save_json(paths.connection_history_path, history);
    save_json(paths.peers_path, peers);
    save_json(paths.events_path, events);
}

struct Counts {
    std::size_t history = 0;
    std::size_t peers = 0;
    std::size_t events = 0;
    std::int64_t scan_count = 0;
    std::int64_t activity_scans = 0;  // the cycles the activity points count
};

// Every document and the event file are absent (not written yet) or whole:
// not empty, readable, of their kind; nothing is set aside. Gives what the
// next start-up finds: the files with the journal replayed over them.
Counts check_files(const DataPaths& paths) {
    struct File {
        const fs::path* path;
        bool is_array;
    };
    const File files[] = {
        {&paths.config_path, false},         {&paths.peers_path, false},
        {&paths.state_path, false},          {&paths.blocklist_path, false},
        {&paths.policies_path, false},       {&paths.connection_history_path, false},
        {&paths.resolved_names_path, false}, {&paths.events_path, true},
        {&paths.activity_path, true},
    };
    for (const File& file : files) {
        if (!fs::exists(*file.path)) {
            continue;
        }
        EXPECT_GT(fs::file_size(*file.path), 0u) << *file.path;
        const LoadResult loaded = read_json_file(*file.path);
        EXPECT_EQ(loaded.status, LoadResult::Status::ok) << *file.path;
        EXPECT_EQ(loaded.value.is_array(), file.is_array) << *file.path;
        EXPECT_EQ(loaded.value.is_object(), !file.is_array) << *file.path;
    }
    const JSONStore store(paths);
    EXPECT_TRUE(store.set_aside_files().empty());
    for (const auto& entry : fs::recursive_directory_iterator(paths.base_dir)) {
        EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos)
            << "set aside: " << entry.path();
    }
    Counts counts;
    counts.history = store.history_json().as_object().size();
    counts.peers = store.peers_json().as_object().size();
    counts.events = store.events().size();
    if (const auto* count = store.state.as_object().if_contains("scan_count")) {
        counts.scan_count = count->as_int64();
    }
    std::int64_t previous_minute = 0;
    for (const ActivityPoint& point : store.activity().points()) {
        EXPECT_GT(point.minute, previous_minute);
        previous_minute = point.minute;
        counts.activity_scans += point.scans;
    }
    // Every cycle logs its 400 records and counts itself once.
    EXPECT_EQ(counts.activity_scans * 400, counts.scan_count);
    // Each logged record exactly once, the newest ones, oldest first.
    std::unordered_set<std::string> distinct;
    std::string previous_time;
    for (const LoggedEvent& event : store.events()) {
        EXPECT_TRUE(distinct.insert(json::serialize(*event.record)).second)
            << "logged twice: " << *event.record;
        const std::string time(event.record->at("observed_at").as_string());
        EXPECT_GE(time, previous_time);
        previous_time = time;
    }
    EXPECT_EQ(counts.events,
              std::min<std::size_t>(EVENTS_MAX_ITEMS, SEEDED_EVENTS + counts.scan_count));
    return counts;
}

void expect_no_loss(const Counts& before, const Counts& after) {
    EXPECT_GE(after.history, before.history);
    EXPECT_GE(after.peers, before.peers);
    EXPECT_GE(after.events, before.events);
    EXPECT_GE(after.scan_count, before.scan_count);
    EXPECT_GE(after.activity_scans, before.activity_scans);
}

bool any_temporary_left(const DataPaths& paths) {
    for (const auto& entry : fs::recursive_directory_iterator(paths.base_dir)) {
        if (entry.path().extension() == ".tmp") {
            return true;
        }
    }
    return false;
}

TEST(CrashConsistency, KilledAtRandomMomentsWhileMonitoringLosesNothing) {
    TempDir home;
    TempDir commands;
    TempDir output;
    const DataPaths paths = DataPaths::for_home(home.path());
    add_busy_ss(commands.path());
    seed_store(paths);

    const std::int64_t kills = env_number("ONDREL_CRASH_KILLS", 20);
    const auto seed = static_cast<std::uint32_t>(
        env_number("ONDREL_CRASH_SEED", static_cast<std::int64_t>(std::random_device{}())));
    SCOPED_TRACE("ONDREL_CRASH_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Start-up loads the store in a fraction of a second and a cycle rewrites it
    // in about as long, so these moments fall on loads, cycles and writes alike.
    std::uniform_int_distribution<int> moment_ms(0, 2500);

    Counts last = check_files(paths);
    ASSERT_EQ(last.history, static_cast<std::size_t>(SEEDED_HISTORY));
    int mid_write = 0;
    for (std::int64_t kill = 0; kill < kills; ++kill) {
        const DriverOutput files{output.path() / "out", output.path() / "err"};
        const pid_t child =
            start_driver(home.path(), commands.path(), {"--cycles", "1000000"}, files);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
        ::kill(child, SIGKILL);
        const int status = wait_driver(child);
        ASSERT_EQ(status, -SIGKILL) << "the driver ended by itself: " << read_file(files.err);
        // Messages of a run that ended before its kill would show a start-up
        // that set a file aside.
        EXPECT_EQ(read_file(files.out).find("\"log\""), std::string::npos) << read_file(files.out);

        mid_write += any_temporary_left(paths) ? 1 : 0;
        const Counts now = check_files(paths);
        expect_no_loss(last, now);
        // Every cycle that had returned is there: 400 records logged each.
        const std::size_t returned = count_of(read_file(files.out), "scan_complete");
        EXPECT_GE(now.scan_count, last.scan_count + static_cast<std::int64_t>(400 * returned));
        last = now;
        if (::testing::Test::HasFailure()) {
            FAIL() << "after kill " << kill + 1 << " of " << kills;
        }
    }
    std::cout << kills << " kills, " << mid_write << " of them in the middle of a file write; "
              << last.history << " history entries, scan_count " << last.scan_count << "\n";

    // The start after the last kill loads every file and goes on.
    const DriverRun after = run_driver(home.path(), commands.path(), {"--cycles", "2"});
    ASSERT_EQ(after.status, 0) << after.err;
    ASSERT_EQ(after.messages.size(), 2u) << after.out;
    for (const json::value& message : after.messages) {
        EXPECT_EQ(message, message_line("scan_complete", 400));
    }
    const Counts final_counts = check_files(paths);
    expect_no_loss(last, final_counts);
    EXPECT_EQ(final_counts.scan_count, last.scan_count + 800);
    EXPECT_EQ(final_counts.activity_scans, last.activity_scans + 2);
    EXPECT_GT(final_counts.history, last.history);
    // A clean close leaves the documents exact and the journal empty.
    EXPECT_EQ(read_json_file(paths.events_path).value.as_array().size(), final_counts.events);
    for (const auto& entry : fs::directory_iterator(paths.data_dir)) {
        EXPECT_EQ(entry.path().filename().string().find("journal"), std::string::npos)
            << entry.path();
    }
}

}  // namespace
}  // namespace ondrel::testing
