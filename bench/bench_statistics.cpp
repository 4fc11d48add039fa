// The six statistics over the records of a busy day: counting them all, as a
// rebuild of the connection table does, and following a cycle's changes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/statistics.hpp"
#include "core/records.hpp"

namespace {

using ondrel::ConnectionRecord;
using ondrel::Statistics;

// `count` records spread over `peers` remote addresses, every other one IPv6;
// some listeners and some records of unknown processes among them.
std::vector<ConnectionRecord> records(std::int64_t count, std::int64_t peers) {
    std::vector<ConnectionRecord> list;
    list.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t peer = i % peers;
        ConnectionRecord record;
        record.proto = "tcp";
        record.local_ip = "192.168.1.20";
        record.remote_ip = peer % 2 == 0 ? "198.51." + std::to_string(peer / 2 / 250 % 256) + "." +
                                               std::to_string(peer / 2 % 250)
                                         : "2001:db8:ffff:ffff::" + std::to_string(peer);
        record.state = i % 10 == 0 ? "LISTEN" : "ESTAB";
        record.classification = i % 7 == 0 ? "unknown" : "i2p_peer";
        record.reconnect_count = i % 3;
        list.push_back(std::move(record));
    }
    return list;
}

// The six statistics over the records, as a rebuild of the table counts them.
void BM_CountAll(benchmark::State& state) {
    const std::vector<ConnectionRecord> list = records(state.range(0), state.range(1));
    for (auto _ : state) {
        ondrel::RunningStatistics counter;
        for (const ConnectionRecord& record : list) {
            counter.add(record);
        }
        Statistics result = counter.figures();
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What a cycle that replaces 2,000 shown records costs the statistics.
void BM_ReplaceTwoThousand(benchmark::State& state) {
    const std::vector<ConnectionRecord> list = records(state.range(0), state.range(1));
    ondrel::RunningStatistics counter;
    for (const ConnectionRecord& record : list) {
        counter.add(record);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) {
            const ConnectionRecord& record = list[next++ % list.size()];
            counter.remove(record);
            counter.add(record);
        }
        benchmark::DoNotOptimize(counter.figures());
    }
}

void peer_spreads(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"records", "peers"});
    benchmark->Args({100000, 10000});   // each peer seen ten times
    benchmark->Args({100000, 33333});   // three times
    benchmark->Args({100000, 64000});   // the spread of bench_ui_connection_table
    benchmark->Args({100000, 100000});  // every record a different peer
    benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CountAll)->Apply(peer_spreads);
BENCHMARK(BM_ReplaceTwoThousand)->Apply(peer_spreads);

}  // namespace

BENCHMARK_MAIN();
