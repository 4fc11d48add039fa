// A scan of more sockets than one reading keeps, through the whole cycle: the
// first ones are kept and the event log says how many were left out, and the
// store phase lets the lock go between its parts, so that the window reads a
// cycle half done and a user's change in between is kept apart and kept.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "app/application.hpp"
#include "app_test_support.hpp"
#include "scan/socket_table_parser.hpp"
#include "store/json_store.hpp"
#include "support/own_system.hpp"
#include "support/test_support.hpp"

namespace ondrel::testing {
namespace {

// The peer of the n-th socket: one address each.
std::string peer_of(std::size_t n) {
    return "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
           std::to_string(n % 256);
}

std::string ss_lines(std::size_t count) {
    std::string text;
    for (std::size_t n = 0; n < count; ++n) {
        text += "tcp ESTAB 0 0 192.168.1.20:40000 " + peer_of(n) + ":4444\n";
    }
    return text;
}

std::size_t log_lines(const std::vector<UiMessage>& messages, const std::string& prefix) {
    std::size_t count = 0;
    for (const UiMessage& message : messages) {
        const auto* log = std::get_if<LogMessage>(&message);
        count += log != nullptr && log->text.starts_with(prefix) ? 1 : 0;
    }
    return count;
}

TEST(LargeScan, KeepsTheFirstSocketsAndLetsOthersTakeTheStoreLockMeanwhile) {
    TempDir home;
    FakeCommands commands;
    const std::size_t listed = MOST_SCAN_RECORDS + 1234;
    commands.add_printing("ss", ss_lines(listed));
    const DataPaths paths = DataPaths::for_home(home.path());
    const std::string first_peer = peer_of(0);
    {
        OndrelApp app(paths, own_system());

        // Another thread reads as the window does, all through the cycle, and
        // adds a note once it has seen the cycle half done.
        std::atomic<bool> cycle_over{false};
        std::set<std::size_t> seen_midway;
        bool noted = false;
        std::thread window([&] {
            while (!cycle_over.load()) {
                const std::size_t shown = app.record_count();
                if (shown > 0 && shown < MOST_SCAN_RECORDS) {
                    seen_midway.insert(shown);
                    if (!noted) {
                        noted = app.save_notes(first_peer, "noted while the cycle ran");
                    }
                }
            }
        });
        const CycleReport report = app.run_scan_cycle();
        cycle_over = true;
        window.join();

        EXPECT_EQ(report.records, MOST_SCAN_RECORDS);
        EXPECT_EQ(app.record_count(), MOST_SCAN_RECORDS);
        EXPECT_TRUE(app.record("tcp|192.168.1.20:40000|" + peer_of(MOST_SCAN_RECORDS - 1) +
                               ":4444|0|ESTAB"));
        EXPECT_FALSE(
            app.record("tcp|192.168.1.20:40000|" + peer_of(MOST_SCAN_RECORDS) + ":4444|0|ESTAB"));
        // The lock was taken between the parts, more than once.
        EXPECT_GE(seen_midway.size(), 2u);
        EXPECT_TRUE(noted);

        std::vector<UiMessage> messages =
            take_until(app, [](const auto& taken) { return count_kind(taken, "scan_complete"); });
        EXPECT_EQ(log_lines(messages, "Scan listed "), 1u);
        EXPECT_EQ(
            log_lines(messages,
                      "Scan listed 201,234 sockets; the first 200,000 are kept, 1,234 left out"),
            1u);
    }
    // What the journal and the files hold: every kept connection, and the
    // note made between two parts of the cycle.
    const JSONStore stored(paths);
    EXPECT_EQ(stored.history_size(), MOST_SCAN_RECORDS);
    ASSERT_TRUE(stored.peer(first_peer));
    EXPECT_EQ(stored.peer(first_peer)->notes, "noted while the cycle ran");
    EXPECT_EQ(stored.peer(first_peer)->hit_count, 1);
}

}  // namespace
}  // namespace ondrel::testing
