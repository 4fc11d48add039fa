// Cost of one history update and one peer update, against documents of 10^3
// and 10^6 entries. Both look their entry up by key, so the cost per record
// must not grow with the document.

#include <benchmark/benchmark.h>

#include <memory>

#include "store_bench_data.hpp"

namespace ondrel::bench {
namespace {

constexpr std::size_t SMALL = 1'000;
constexpr std::size_t LARGE = 1'000'000;

// One filled store at a time, kept across the repetitions of a benchmark:
// filling a million entries takes far longer than measuring.
struct FilledStore {
    ScratchHome home;
    JSONStore store{home.paths()};
    std::vector<ConnectionRecord> records;
    std::vector<std::string> keys;
};

enum class Filled { history, peers };

FilledStore& filled(Filled what, std::size_t entries) {
    static std::unique_ptr<FilledStore> current;
    static std::pair<Filled, std::size_t> current_shape;
    if (!current || current_shape != std::pair(what, entries)) {
        current.reset();
        current = std::make_unique<FilledStore>();
        if (what == Filled::history) {
            fill_history(current->store, entries, entries);
        } else {
            fill_peers(current->store, entries, entries);
        }
        // The records measured revisit 1,000 stored entries, spread evenly over
        // the document: the same working set at both sizes, so that what differs
        // is the size of the document alone.
        const std::size_t stride = entries / SMALL;
        for (std::size_t i = 0; i < SMALL; ++i) {
            ConnectionRecord record = connection(i * stride, entries);
            current->keys.push_back(record_key(record));
            current->records.push_back(std::move(record));
        }
        current_shape = {what, entries};
    }
    return *current;
}

void BM_UpdateConnectionHistory(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    FilledStore& filled_store = filled(Filled::history, entries);
    const KeySet previous;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t at = i++ % filled_store.records.size();
        filled_store.store.update_connection_history(filled_store.keys[at],
                                                     filled_store.records[at], previous);
    }
    state.counters["entries"] =
        static_cast<double>(filled_store.store.connection_history.as_object().size());
}
BENCHMARK(BM_UpdateConnectionHistory)->Arg(SMALL)->Arg(LARGE);

void BM_UpdatePeer(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    FilledStore& filled_store = filled(Filled::peers, entries);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(filled_store.store.update_peer(
            filled_store.records[i++ % filled_store.records.size()]));
    }
    state.counters["entries"] = static_cast<double>(filled_store.store.peers.as_object().size());
}
BENCHMARK(BM_UpdatePeer)->Arg(SMALL)->Arg(LARGE);

// Once per cycle over the whole history: reported per entry visited.
void BM_MarkInactiveConnections(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    FilledStore& filled_store = filled(Filled::history, entries);
    KeySet listed(filled_store.keys.begin(), filled_store.keys.end());
    for (auto _ : state) {
        filled_store.store.mark_inactive_connections(listed);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
}
BENCHMARK(BM_MarkInactiveConnections)->Arg(SMALL)->Arg(LARGE)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ondrel::bench

BENCHMARK_MAIN();
