// Counting the six statistics over the records of a busy day, as every rebuild
// of the connection table does, and the part of it that costs most: collecting
// the distinct peers, in the counter's own open-addressing index and in a
// boost::unordered_flat_set, over the same records in the same run.
#include <benchmark/benchmark.h>

#include <boost/unordered/unordered_flat_set.hpp>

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
void BM_StatisticsCounter(benchmark::State& state) {
    const std::vector<ConnectionRecord> list = records(state.range(0), state.range(1));
    for (auto _ : state) {
        ondrel::StatisticsCounter counter;
        for (const ConnectionRecord& record : list) {
            counter.add(record);
        }
        Statistics result = counter.result();
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The part of the counting that the choice of set decides: the distinct peers.
template <typename Set>
void BM_DistinctPeers(benchmark::State& state) {
    const std::vector<ConnectionRecord> list = records(state.range(0), state.range(1));
    for (auto _ : state) {
        Set peers;
        for (const ConnectionRecord& record : list) {
            peers.insert(ondrel::peer_ip_for_record(record));
        }
        benchmark::DoNotOptimize(peers.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void peer_spreads(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"records", "peers"});
    benchmark->Args({100000, 10000});   // each peer seen ten times
    benchmark->Args({100000, 33333});   // three times
    benchmark->Args({100000, 64000});   // the spread of bench_ui_connection_table
    benchmark->Args({100000, 100000});  // every record a different peer
    benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_StatisticsCounter)->Apply(peer_spreads);
BENCHMARK_TEMPLATE(BM_DistinctPeers, ondrel::DistinctTexts)->Apply(peer_spreads);
BENCHMARK_TEMPLATE(BM_DistinctPeers, boost::unordered_flat_set<std::string>)->Apply(peer_spreads);

}  // namespace

BENCHMARK_MAIN();
