// The UI queue's wake-up and the resolver worker, each driven from threads of
// the test.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/name_resolver.hpp"
#include "app/ui_queue.hpp"
#include "app_test_support.hpp"

namespace ondrel::testing {
namespace {

TEST(UiQueue, ManyPostsWakeTheReaderOnceUntilItHasFoundTheQueueEmpty) {
    UiQueue queue;
    std::atomic<int> wakes{0};
    queue.set_wake([&wakes] { ++wakes; });

    std::vector<std::thread> posters;
    for (int thread = 0; thread < 4; ++thread) {
        posters.emplace_back([&queue] {
            for (int i = 0; i < 250; ++i) {
                queue.post(LogMessage{"line"});
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(wakes.load(), 1);

    int taken = 0;
    // The loop ends on the call that finds the queue empty, and it is that call, not the taking of
    // messages, that lets the next post wake the reader.
    while (queue.try_take()) {
        ++taken;
    }
    EXPECT_EQ(taken, 1000);
    // Found empty: the next post wakes the reader again, as does a bare wake-up.
    queue.post(StatusMessage{"again"});
    EXPECT_EQ(wakes.load(), 2);
    ASSERT_TRUE(queue.try_take());
    ASSERT_FALSE(queue.try_take());
    queue.wake();
    EXPECT_EQ(wakes.load(), 3);

    queue.set_wake(nullptr);
    // The bare wake-up above may still count as pending, which would silence the next post by
    // itself. Finding the queue empty first leaves the missing hook as the reason nothing is
    // heard.
    ASSERT_FALSE(queue.try_take());
    queue.post(StatusMessage{"unheard"});
    EXPECT_EQ(wakes.load(), 3);
}

// A lookup cannot be cancelled: stopping waits for the one in progress, whose
// answer is given before stop() returns, and refuses new ones.
TEST(NameResolver, StopWaitsForTheLookupInProgress) {
    Gate inside;
    Gate go;
    std::mutex mutex;
    std::vector<std::string> answered;
    NameResolver resolver(
        [&](const std::string& ip) {
            inside.open();
            go.wait();
            return ReverseLookup{true, "host-of-" + ip};
        },
        [&](const std::string& ip, const ReverseLookup& result) {
            std::lock_guard<std::mutex> hold(mutex);
            answered.push_back(ip + " " + result.text);
        });
    // Declared after the resolver and so destroyed before it: if the test leaves early, the gate
    // opens first and the resolver's worker is not left waiting in the lookup.
    const OpenOnExit release(go);

    resolver.request("192.0.2.1");
    // Without this wait stop() could run before the lookup had begun, and there would be nothing
    // in progress to wait for.
    inside.wait();
    std::thread stopper([&resolver] { resolver.stop(); });
    // The stopper may or may not have entered stop() by now; the outcome must be the same either
    // way.
    go.open();
    stopper.join();
    resolver.request("192.0.2.3");

    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(answered, std::vector<std::string>{"192.0.2.1 host-of-192.0.2.1"});
}

TEST(NameResolver, AnswersEachRequestInOrder) {
    std::mutex mutex;
    std::vector<std::string> answered;
    Gate all_answered;
    NameResolver resolver(
        [](const std::string& ip) {
            return ReverseLookup{false, "no " + ip};
        },
        [&](const std::string& ip, const ReverseLookup& result) {
            std::lock_guard<std::mutex> hold(mutex);
            answered.push_back(result.text);
            if (ip == "192.0.2.3") {
                all_answered.open();
            }
        });
    for (const char* ip : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) {
        resolver.request(ip);
    }
    // Stopping only after the last answer keeps this about order: a stop() called earlier might
    // come while requests were still queued.
    all_answered.wait();
    resolver.stop();
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(answered, (std::vector<std::string>{"no 192.0.2.1", "no 192.0.2.2", "no 192.0.2.3"}));
}

}  // namespace
}  // namespace ondrel::testing
