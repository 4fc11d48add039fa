// Running out of memory: a compaction that fails for any reason is reported,
// and a commit whose line cannot be made keeps its changes and holds up no
// later line; the process goes on with every change still to be saved.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "store/compactor.hpp"
#include "store/store_fixture.hpp"

// Under a sanitizer its runtime provides the allocation functions: replacing
// them here would mix two allocators.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ONDREL_FAILING_ALLOCATIONS 1

namespace {
// While not 0, every allocation of at least this many bytes fails, as when
// memory runs out; the small ones go on, so that the failure can be reported.
std::atomic<std::size_t> failing_allocation_size = 0;
}  // namespace

void* operator new(std::size_t size) {
    const std::size_t failing = failing_allocation_size.load(std::memory_order_relaxed);
    if (failing != 0 && size >= failing) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
// The compiler cannot tell that the memory came from the malloc above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop
#endif

namespace ondrel::store_test {
namespace {

#ifdef ONDREL_FAILING_ALLOCATIONS
class FailingLargeAllocations {
  public:
    explicit FailingLargeAllocations(std::size_t bytes) { failing_allocation_size = bytes; }
    ~FailingLargeAllocations() { failing_allocation_size = 0; }
    FailingLargeAllocations(const FailingLargeAllocations&) = delete;
    FailingLargeAllocations& operator=(const FailingLargeAllocations&) = delete;
};
#endif

using CompactorTest = StoreTest;

TEST_F(CompactorTest, ACompactionOutOfMemoryIsReportedAndLosesNothing) {
#ifndef ONDREL_FAILING_ALLOCATIONS
    GTEST_SKIP() << "allocations cannot be made to fail under a sanitizer";
#else
    Store store(paths);
    store
        .write([](JSONStore& documents) {
            for (int i = 0; i < 3000; ++i) {
                ConnectionRecord record = make_record();
                record.local_port = 20000 + i;
                documents.log_event(record);
            }
        })
        .run();

    std::promise<std::string> reported;
    std::future<std::string> report = reported.get_future();
    Compactor compactor(store, [&](const std::string& error) { reported.set_value(error); });
    std::string error;
    {
        // The copy of the events the compaction takes is larger than this.
        const FailingLargeAllocations out_of_memory(16 * 1024);
        compactor.request();
        error = report.get();
    }
    compactor.stop();
    EXPECT_EQ(error, std::bad_alloc().what());
    EXPECT_EQ(open_store()->events().size(), 3000u);
#endif
}

// Memory runs out while a commit's line is made, either before its place in
// the journal is reserved (the entries) or after (the logged records).
TEST_F(CompactorTest, ALineThatCannotBeMadeKeepsItsChangesAndHoldsUpNoLaterLine) {
#ifndef ONDREL_FAILING_ALLOCATIONS
    GTEST_SKIP() << "allocations cannot be made to fail under a sanitizer";
#else
    const struct {
        const char* what;
        void (*change)(JSONStore&);
    } cases[] = {
        {"opening the line",
         [](JSONStore& documents) {
             for (int i = 0; i < 3000; ++i) {
                 ConnectionRecord record = make_record();
                 record.local_port = 20000 + i;
                 documents.update_connection_history(record_key(record), record, {});
             }
         }},
        {"closing the line",
         [](JSONStore& documents) {
             for (int i = 0; i < 3000; ++i) {
                 ConnectionRecord record = make_record();
                 record.local_port = 20000 + i;
                 documents.log_event(record);
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ondrel::testing::TempDir other_home;
        paths = DataPaths::for_home(other_home.path());
        Store store(paths);
        std::optional<FailingLargeAllocations> out_of_memory;
        EXPECT_THROW(store
                         .write([&](JSONStore& documents) {
                             c.change(documents);
                             // The line is far larger than this.
                             out_of_memory.emplace(256 * 1024);
                         })
                         .run(),
                     std::bad_alloc);
        out_of_memory.reset();

        // A place left reserved would keep this append waiting for ever.
        std::future<std::size_t> next =
            std::async(std::launch::async, [&] { return store.write([](JSONStore&) {}).run(); });
        if (next.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
            ADD_FAILURE() << "the next append waits for the failed one's place";
            std::quick_exit(1);
        }
        EXPECT_GT(next.get(), 0u) << "the changes were not kept";
        const auto in_memory = [](const JSONStore& documents) {
            return std::pair{documents.history_size(), documents.events().size()};
        };
        EXPECT_EQ(in_memory(*open_store()), store.read(in_memory));
    }
#endif
}

// The compactor's attempts as its callbacks tell them.
class Attempts {
  public:
    void failed() { _count(failures_); }
    void completed() { _count(completions_); }
    // Whether the counts reach these; the bound only turns a hang into a failure.
    bool reach(int failures, int completions) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::minutes(1), [&] {
            return failures_ >= failures && completions_ >= completions;
        });
    }

  private:
    void _count(int& count) {
        std::lock_guard<std::mutex> hold(mutex_);
        ++count;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int failures_ = 0;
    int completions_ = 0;
};

// After a failure the compaction is tried again 5 s later, then after twice as
// long each time; one that works makes the next failure wait 5 s again.
TEST_F(CompactorTest, AFailedCompactionIsRetriedSoonAtFirstThenLessOften) {
    Store store(paths);
    store.write([](JSONStore& documents) { documents.log_event(make_record()); }).run();
    // No temporary file can be made where a directory stands, not even as root.
    const std::filesystem::path blocker = paths.peers_path.string() + ".tmp";
    std::filesystem::create_directories(blocker);

    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> seconds = 0;
    Attempts attempts;
    Compactor compactor(
        store, [&](const std::string&) { attempts.failed(); }, [&] { attempts.completed(); },
        [&] { return start + std::chrono::seconds(seconds.load()); });
    compactor.request();
    ASSERT_TRUE(attempts.reach(1, 0));
    // Each step moves the clock on by the wait and wakes the writer, as a
    // commit does.
    auto after = [&](int wait) {
        seconds += wait;
        compactor.request();
    };
    after(5);
    ASSERT_TRUE(attempts.reach(2, 0)) << "not tried again after 5 s";
    after(10);
    ASSERT_TRUE(attempts.reach(3, 0)) << "not tried again after 10 more";
    std::filesystem::remove(blocker);
    after(20);
    ASSERT_TRUE(attempts.reach(3, 1)) << "not tried again after 20 more";

    std::filesystem::create_directories(blocker);
    store.write([](JSONStore& documents) { documents.log_event(make_record()); }).run();
    compactor.request();
    ASSERT_TRUE(attempts.reach(4, 1));
    std::filesystem::remove(blocker);
    after(5);
    ASSERT_TRUE(attempts.reach(4, 2)) << "not tried again 5 s after the next failure";
    compactor.stop();
    EXPECT_EQ(open_store()->events().size(), 2u);
}

// A start-up rewrites the files only for a journal that is long beside them:
// replaying a short one again costs the next start-up less than the rewrite.
TEST_F(CompactorTest, AStartUpRewritesTheFilesOnlyForAJournalLongerThanATenthOfThem) {
    const struct {
        const char* what;
        int events;  // logged after the files were written whole
        bool rewrites;
    } cases[] = {
        {"a short journal", 1, false},
        {"a journal longer than a tenth of the files", 500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ondrel::testing::TempDir other_home;
        paths = DataPaths::for_home(other_home.path());
        {
            auto documents = open_store();
            for (int i = 0; i < 3000; ++i) {
                ConnectionRecord record = make_record();
                record.local_port = 20000 + i;
                documents->update_connection_history(record_key(record), record, {});
            }
            documents->persist_all();
            for (int i = 0; i < c.events; ++i) {
                documents->log_event(make_record());
            }
            documents->commit();
        }
        Store store(paths);
        Attempts attempts;
        Compactor compactor(
            store, [&](const std::string&) { attempts.failed(); }, [&] { attempts.completed(); });
        EXPECT_EQ(compactor.note_replay(), c.rewrites);
        if (c.rewrites) {
            ASSERT_TRUE(attempts.reach(0, 1));
            EXPECT_FALSE(std::filesystem::exists(paths.data_dir / "journal.jsonl"));
        }
        compactor.stop();
        EXPECT_EQ(open_store()->events().size(), static_cast<std::size_t>(c.events));
    }
}

}  // namespace
}  // namespace ondrel::store_test
