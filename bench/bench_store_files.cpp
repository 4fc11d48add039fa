// Loading the seven store files at start-up and writing them back whole (at a
// compaction or at close), for a history of 2 * 10^5, 4 * 10^5 and 10^6
// connections over a tenth as many peers. Both must grow linearly with the
// files, and loading must stay close to a bare parse of the same files.

#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>

#include <fstream>
#include <iterator>
#include <memory>

#include "store_bench_data.hpp"

namespace ondrel::bench {
namespace {

// The seven files written by a store that has seen `connections` connections
// of `peers` peers; kept across the repetitions of one size.
struct FilesOnDisk {
    testing::TempHome home{"ondrel-bench"};
    std::uintmax_t total_bytes = 0;
    std::uintmax_t history_bytes = 0;
    std::uintmax_t peers_bytes = 0;
};

FilesOnDisk& files_for(std::size_t connections, std::size_t peers) {
    static std::unique_ptr<FilesOnDisk> current;
    static std::pair<std::size_t, std::size_t> current_shape;
    if (!current || current_shape != std::pair(connections, peers)) {
        current.reset();
        current = std::make_unique<FilesOnDisk>();
        const DataPaths paths = current->home.paths();
        {
            JSONStore store(paths);
            fill_history(store, connections, peers);
            fill_peers(store, connections, peers);
        }
        for (const auto& path :
             {paths.peers_path, paths.blocklist_path, paths.policies_path, paths.config_path,
              paths.state_path, paths.connection_history_path, paths.resolved_names_path}) {
            current->total_bytes += std::filesystem::file_size(path);
        }
        current->history_bytes = std::filesystem::file_size(paths.connection_history_path);
        current->peers_bytes = std::filesystem::file_size(paths.peers_path);
        current_shape = {connections, peers};
    }
    return *current;
}

void report_sizes(benchmark::State& state, const FilesOnDisk& files) {
    state.counters["total_bytes"] = static_cast<double>(files.total_bytes);
    state.counters["history_bytes"] = static_cast<double>(files.history_bytes);
    state.counters["peers_bytes"] = static_cast<double>(files.peers_bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.total_bytes));
}

void store_sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Args({200'000, 20'000})
        ->Args({400'000, 40'000})
        ->Args({1'000'000, 100'000})
        ->Unit(benchmark::kMillisecond);
}

void BM_LoadStore(benchmark::State& state) {
    FilesOnDisk& files = files_for(static_cast<std::size_t>(state.range(0)),
                                   static_cast<std::size_t>(state.range(1)));
    const DataPaths paths = files.home.paths();
    for (auto _ : state) {
        auto store = std::make_unique<JSONStore>(paths);
        benchmark::DoNotOptimize(store->history_size());
        state.PauseTiming();  // freeing the documents is not part of loading them
        store.reset();
        state.ResumeTiming();
    }
    report_sizes(state, files);
}
BENCHMARK(BM_LoadStore)->Apply(store_sizes);

// The yardstick for loading: Boost.JSON's own parser over the same files, with
// nothing else done.
void BM_BareParse(benchmark::State& state) {
    FilesOnDisk& files = files_for(static_cast<std::size_t>(state.range(0)),
                                   static_cast<std::size_t>(state.range(1)));
    const DataPaths paths = files.home.paths();
    for (auto _ : state) {
        for (const auto& path :
             {paths.peers_path, paths.blocklist_path, paths.policies_path, paths.config_path,
              paths.state_path, paths.connection_history_path, paths.resolved_names_path}) {
            std::ifstream file(path, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
            boost::json::value parsed = boost::json::parse(text);
            benchmark::DoNotOptimize(parsed);
            state.PauseTiming();
            parsed = nullptr;
            state.ResumeTiming();
        }
    }
    report_sizes(state, files);
}
BENCHMARK(BM_BareParse)->Apply(store_sizes);

void BM_PersistAll(benchmark::State& state) {
    FilesOnDisk& files = files_for(static_cast<std::size_t>(state.range(0)),
                                   static_cast<std::size_t>(state.range(1)));
    JSONStore store(files.home.paths());
    for (auto _ : state) {
        store.persist_all();
    }
    report_sizes(state, files);
}
BENCHMARK(BM_PersistAll)->Apply(store_sizes);

}  // namespace
}  // namespace ondrel::bench

BENCHMARK_MAIN();
