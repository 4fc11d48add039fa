// The writer thread: a compaction that fails for any reason is reported, and
// the process goes on with every change still in the journal.

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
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

}  // namespace
}  // namespace ondrel::store_test
