// How long the store lock is out of reach while "Export JSON" runs: a thread
// takes the lock every 10 ms, as a scan cycle or a click would, and the
// longest of its waits during one export of a store of 10^6 history entries
// (over 10^5 peers) is reported as longest_wait_ms. Goal: at most 20 ms.
//
// How far one export of that store raises the resident memory above what the
// application held before it is reported as peak_growth_bytes. The memory
// freed before the export is given back to the system first, so that the
// export cannot reuse it unseen.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "app/application.hpp"
#include "process_memory.hpp"
#include "store_bench_data.hpp"

namespace ondrel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The application over a filled store, kept across the repetitions.
struct FilledApp {
    testing::TempHome home{"ondrel-bench"};
    std::unique_ptr<OndrelApp> app;
};

FilledApp& filled_app(std::size_t connections, std::size_t peers) {
    static std::unique_ptr<FilledApp> current;
    if (!current) {
        current = std::make_unique<FilledApp>();
        {
            JSONStore store(current->home.paths());
            fill_history(store, connections, peers);
            fill_peers(store, connections, peers);
        }
        current->app = std::make_unique<OndrelApp>(current->home.paths());
    }
    return *current;
}

void BM_LockWaitDuringExport(benchmark::State& state) {
    const auto connections = static_cast<std::size_t>(state.range(0));
    FilledApp& filled = filled_app(connections, connections / 10);
    OndrelApp& app = *filled.app;
    const std::filesystem::path target = filled.home.path() / "snapshot.json";
    double longest_ms = 0;
    for (auto _ : state) {
        std::atomic<bool> exporting{true};
        double longest_this_time = 0;
        std::thread taker([&] {
            while (exporting.load()) {
                const Clock::time_point asked = Clock::now();
                app.wait_for_store();
                const double waited =
                    std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
                longest_this_time = std::max(longest_this_time, waited);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        app.export_json(target, Statistics{});
        exporting = false;
        taker.join();
        longest_ms = std::max(longest_ms, longest_this_time);
    }
    state.counters["longest_wait_ms"] = longest_ms;
}
BENCHMARK(BM_LockWaitDuringExport)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MemoryDuringExport(benchmark::State& state) {
    const auto connections = static_cast<std::size_t>(state.range(0));
    FilledApp& filled = filled_app(connections, connections / 10);
    const std::filesystem::path target = filled.home.path() / "snapshot.json";
    double peak_growth = 0;
    for (auto _ : state) {
        ::malloc_trim(0);
        if (!reset_peak_resident()) {
            state.SkipWithError("the peak of resident memory cannot be reset");
            break;
        }
        const ProcessMemory before = process_memory();
        filled.app->export_json(target, Statistics{});
        const ProcessMemory after = process_memory();
        peak_growth = std::max(peak_growth, static_cast<double>(after.peak_resident_bytes) -
                                                static_cast<double>(before.resident_bytes));
    }
    state.counters["peak_growth_bytes"] = peak_growth;
}
BENCHMARK(BM_MemoryDuringExport)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace ondrel::bench

BENCHMARK_MAIN();
