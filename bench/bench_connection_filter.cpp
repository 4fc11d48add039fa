// The connection filter alone over 10^6 records, on one thread: what a needle
// costs per record, without the table and its painting. Half the records are
// IPv6, so that an address typed with its port and one in brackets meet both
// kinds of host.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/connection_filter.hpp"
#include "core/records.hpp"

namespace {

using ondrel::ConnectionRecord;

std::vector<ConnectionRecord> records(std::int64_t count) {
    std::vector<ConnectionRecord> list;
    list.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        ConnectionRecord record;
        record.proto = "tcp";
        record.local_ip = i % 2 == 0 ? "192.168.1.20" : "2001:db8::1";
        record.local_port = 20000 + i % 40000;
        record.remote_ip =
            i % 2 == 0 ? "198.51." + std::to_string(i / 250 % 256) + "." + std::to_string(i % 250)
                       : "2001:db8:ffff::" + std::to_string(i % 65536);
        record.remote_port = 10000 + i * 7 % 50000;
        record.state = "ESTAB";
        record.process_name = "java";
        record.process_description = "Java process, possibly I2P router";
        record.service_name = "I2P peer (NTCP2/SSU2)";
        record.classification = "i2p_peer";
        record.action = "observe";
        list.push_back(std::move(record));
    }
    return list;
}

const char* const NEEDLES[] = {"198.51.7.", "198.51.7.1:1", "[2001:db8:ffff::7]:1"};

// Needles: 0, words of the search text; 1, an IPv4 address with the start of
// its port; 2, an IPv6 address in brackets with the start of its port.
void BM_FilterNeedle(benchmark::State& state) {
    static const std::vector<ConnectionRecord> all = records(1'000'000);
    const ondrel::ConnectionFilter filter = ondrel::make_filter(
        NEEDLES[state.range(0)], ondrel::ALL_STATES, ondrel::ALL_PROCESSES, ondrel::ALL_CLASSES);
    std::string scratch;
    for (auto _ : state) {
        std::size_t passing = 0;
        for (const ConnectionRecord& record : all) {
            passing += ondrel::record_matches(filter, record, scratch) ? 1 : 0;
        }
        benchmark::DoNotOptimize(passing);
    }
}
BENCHMARK(BM_FilterNeedle)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
