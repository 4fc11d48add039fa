// Every kind of thread at once: the monitor worker, "Scan Now" and the user's
// operations on the test's thread (the UI thread), and resolver workers, some
// of which outlive the application. The sanitizer builds run these to find
// data races and use after free; the plain build checks that no message is
// lost or doubled.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>

#include "app/application.hpp"
#include "app_test_support.hpp"
#include "support/app_access.hpp"
#include "support/test_support.hpp"

namespace ondrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string FIRST_KEY = "tcp|192.168.1.20:51234|198.51.100.7:15365|2211|ESTAB";

// Addresses that fail at once without asking any name server.
std::string unreadable_address(int n) {
    return "no-address-" + std::to_string(n);
}

std::map<std::string, int> answers_by_address(const std::vector<UiMessage>& messages) {
    std::map<std::string, int> answers;
    for (const UiMessage& message : messages) {
        if (const auto* found = std::get_if<NameResolved>(&message)) {
            ++answers[found->ip];
        } else if (const auto* failed = std::get_if<ResolveFailed>(&message)) {
            ++answers[failed->ip];
        }
    }
    return answers;
}

TEST(AllThreadsAtOnce, MonitorScanNowResolversAndUserOperationsLoseNothing) {
    TempDir home;
    FakeCommands commands;
    add_worked_example_ss(commands.dir());
    OndrelApp app(DataPaths::for_home(home.path()), own_system());
    WindowSettings settings;
    settings.interval_text = "1";
    ASSERT_TRUE(app.start_monitoring(settings).started);

    constexpr int lookups = 16;
    std::vector<UiMessage> messages;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < lookups / 4; ++i) {
            EXPECT_FALSE(app.resolve_peer_name(unreadable_address(round * 4 + i)));
        }
        EXPECT_EQ(app.resolve_peer_name("127.0.0.1"), "localhost");
        app.scan_now(settings);
        app.run_scan_cycle(&settings);
        app.apply_action(FIRST_KEY, round % 2 == 0 ? "block" : "observe");
        app.save_notes("198.51.100.7", "round " + std::to_string(round));
        AppAccess::snapshot(app, Statistics{});
        while (std::optional<UiMessage> message = app.take_message()) {
            messages.push_back(std::move(*message));
        }
    }
    const std::vector<UiMessage> rest = take_until(app, [&](const auto& taken) {
        std::vector<UiMessage> all = messages;
        all.insert(all.end(), taken.begin(), taken.end());
        return answers_by_address(all).size() == lookups;
    });
    messages.insert(messages.end(), rest.begin(), rest.end());
    app.stop_monitoring();

    const std::map<std::string, int> answers = answers_by_address(messages);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(lookups));
    for (const auto& [address, count] : answers) {
        EXPECT_EQ(count, 1) << address;
    }
    // Four foreground cycles and at least the worker's first; "Scan Now" ran
    // beside them whenever it was free.
    EXPECT_GE(count_kind(messages, "scan_complete"), 5u);
}

// The application's end drops the lookups not yet started and waits for the
// one in progress, which cannot be cancelled: its answer is posted, and no
// worker is left to post after the application has gone.
TEST(AllThreadsAtOnce, TheResolverWorkerEndsWithTheApplication) {
    TempDir home;
    Gate inside;
    Gate go;
    System system = own_system();
    system.reverse_lookup = [&](const std::string&) {
        inside.open();
        go.wait();
        return ReverseLookup{false, "Temporary failure in name resolution"};
    };
    std::shared_ptr<UiQueue> queue;
    constexpr int lookups = 8;
    {
        OndrelApp app(DataPaths::for_home(home.path()), system);
        queue = AppAccess::queue(app);
        for (int i = 0; i < lookups; ++i) {
            app.resolve_peer_name(unreadable_address(i));
        }
        inside.wait();
        // Opened as the application begins to go, with the first lookup in progress.
        const OpenOnExit release(go);
    }
    std::vector<UiMessage> messages;
    while (std::optional<UiMessage> message = queue->try_take()) {
        messages.push_back(std::move(*message));
    }
    const std::map<std::string, int> answers = answers_by_address(messages);
    EXPECT_EQ(answers.count(unreadable_address(0)), 1u);
    EXPECT_LE(answers.size(), static_cast<std::size_t>(lookups));
    for (const auto& [ip, count] : answers) {
        EXPECT_EQ(count, 1) << ip;
    }
}

}  // namespace
}  // namespace ondrel::testing
