// Cost of one history update and one peer update, against documents of 10^3
// and 10^6 entries. Both look their entry up by key, so the cost per record
// must not grow with the document.
//
// The records measured revisit a fixed number of stored entries (the second
// argument), spread evenly over the document. With 100 of them everything
// they touch stays in the processor's caches at both sizes, which isolates
// the work per record; with 1,000 spread over a million entries, each update
// also waits for memory, as the first update of an entry in a scan cycle does.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "store_bench_data.hpp"

namespace ondrel::bench {
namespace {

// One filled store at a time, kept across benchmarks and repetitions:
// filling a million entries takes far longer than measuring.
struct FilledStore {
    testing::TempHome home{"ondrel-bench"};
    JSONStore store{home.paths()};
};

enum class Filled { history, peers };

JSONStore& filled(Filled what, std::size_t entries) {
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
        current_shape = {what, entries};
    }
    return current->store;
}

// `count` records of stored connections, spread evenly over `entries`.
std::vector<ConnectionRecord> revisited(std::size_t entries, std::size_t count) {
    std::vector<ConnectionRecord> records;
    for (std::size_t i = 0; i < count; ++i) {
        records.push_back(connection(i * (entries / count), entries));
    }
    return records;
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    for (std::int64_t entries : {1'000, 1'000'000}) {
        for (std::int64_t working_set : {100, 1'000}) {
            benchmark->Args({entries, working_set});
        }
    }
}

void BM_UpdateConnectionHistory(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    JSONStore& store = filled(Filled::history, entries);
    std::vector<ConnectionRecord> records =
        revisited(entries, static_cast<std::size_t>(state.range(1)));
    std::vector<std::string> keys;
    for (const auto& record : records) {
        keys.push_back(record_key(record));
    }
    const KeySet previous;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t at = i++ % records.size();
        store.update_connection_history(keys[at], records[at], previous);
    }
    state.counters["entries"] = static_cast<double>(store.history_size());
}
BENCHMARK(BM_UpdateConnectionHistory)->Apply(sizes);

void BM_UpdatePeer(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    JSONStore& store = filled(Filled::peers, entries);
    const std::vector<ConnectionRecord> records =
        revisited(entries, static_cast<std::size_t>(state.range(1)));
    std::size_t i = 0;
    for (auto _ : state) {
        store.update_peer(records[i++ % records.size()]);
        benchmark::DoNotOptimize(store.peers());
    }
    state.counters["entries"] = static_cast<double>(store.peers().size());
}
BENCHMARK(BM_UpdatePeer)->Apply(sizes);

// One record through history and peer, as a cycle carries it, without
// traffic (ss) and with it (a source that counts bytes): the bytes are kept
// with the history entry and added to the peer, which must cost little next
// to the rest.
void BM_UpdateWithTraffic(benchmark::State& state) {
    const std::size_t entries = 1'000'000;
    JSONStore& store = filled(Filled::history, entries);
    std::vector<ConnectionRecord> records = revisited(entries, 1'000);
    std::vector<std::string> keys;
    for (ConnectionRecord& record : records) {
        keys.push_back(record_key(record));
    }
    const bool counted = state.range(0) != 0;
    const KeySet previous;
    std::uint64_t bytes = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t at = i++ % records.size();
        ConnectionRecord& record = records[at];
        if (counted) {
            bytes += 1'500;
            record.traffic = SocketTraffic{bytes, bytes / 4, 40'000};
        }
        std::optional<ByteCounts> moved;
        store.update_connection_history(keys[at], record, previous, &moved);
        store.update_peer(record, moved);
    }
    state.SetLabel(counted ? "with traffic" : "without traffic");
}
BENCHMARK(BM_UpdateWithTraffic)->Arg(0)->Arg(1);

// Once per cycle, with 1,000 keys listed: only entries still marked active are
// walked, so the cost follows the keys listed, not the size of the history.
void BM_MarkInactiveConnections(benchmark::State& state) {
    const auto entries = static_cast<std::size_t>(state.range(0));
    JSONStore& store = filled(Filled::history, entries);
    std::vector<ConnectionRecord> records = revisited(entries, 1'000);
    const KeySet none;
    for (auto _ : state) {
        state.PauseTiming();  // a cycle lists them; the next one does not
        for (ConnectionRecord& record : records) {
            store.update_connection_history(record_key(record), record, none);
        }
        state.ResumeTiming();
        store.mark_inactive_connections(none);
    }
}
BENCHMARK(BM_MarkInactiveConnections)->Arg(1'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// One record of a peer that already has `ports` distinct local ports (the
// loopback peer of a browser using the HTTP proxy gathers thousands): its
// lists are checked through an index, so the cost must not follow their length.
void BM_UpdatePeerWithManyPorts(benchmark::State& state) {
    const auto ports = static_cast<std::size_t>(state.range(0));
    testing::TempHome home{"ondrel-bench"};
    JSONStore store(home.paths());
    fill_peers(store, std::max<std::size_t>(ports, 1), 1);
    std::vector<ConnectionRecord> records;
    for (std::size_t i = 0; i < 1'000; ++i) {
        records.push_back(connection(i * 7, 1));  // ports the peer has, and a new one now and then
    }
    std::size_t i = 0;
    for (auto _ : state) {
        store.update_peer(records[i++ % records.size()]);
    }
}
BENCHMARK(BM_UpdatePeerWithManyPorts)->Arg(1)->Arg(30'000);

}  // namespace
}  // namespace ondrel::bench

BENCHMARK_MAIN();
