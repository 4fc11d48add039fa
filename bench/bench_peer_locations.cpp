// Looking up where 10^5 distinct peers are, in the location database Debian
// installs (libloc-database), as the location worker does after a start-up:
// with an empty cache, the database opened by the first lookup; and again
// from the cache, as a sort or a filter of the peer table reads it.
//
//   build/bin/bench_peer_locations

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/location_finder.hpp"
#include "app/peer_locations.hpp"

namespace {

constexpr std::size_t PEERS = 100'000;

// Distinct public IPv4 addresses spread over the whole space, as a router's
// peers are.
const std::vector<std::string>& peer_addresses() {
    static const std::vector<std::string> addresses = [] {
        std::mt19937 random(7);
        std::vector<std::string> made;
        made.reserve(PEERS);
        for (std::uint32_t i = 0; made.size() < PEERS; ++i) {
            const std::uint32_t a = 1 + random() % 223;
            if (a == 10 || a == 127 || a == 100 || a == 169 || a == 172 || a == 192) {
                continue;
            }
            made.push_back(std::to_string(a) + "." + std::to_string(i >> 16 & 0xff) + "." +
                           std::to_string(i >> 8 & 0xff) + "." + std::to_string(i & 0xff));
        }
        return made;
    }();
    return addresses;
}

bool have_database(benchmark::State& state) {
    if (!std::filesystem::exists(ondrel::DEFAULT_LOCATION_DATABASE)) {
        state.SkipWithError("libloc-database is not installed");
        return false;
    }
    return true;
}

// The worker's whole job: every address handed to it, looked up on its own
// thread, until it has told of the last batch.
void BM_FindLocationsOnWorker(benchmark::State& state) {
    if (!have_database(state)) {
        return;
    }
    std::size_t found = 0;
    for (auto _ : state) {
        ondrel::PeerLocations locations;
        std::atomic<std::size_t> told = 0;
        ondrel::LocationFinder finder(
            locations, [&told](const std::vector<std::string>& batch) { told += batch.size(); },
            [](const std::string&) {});
        finder.request(peer_addresses());
        // The worker takes the addresses in order: the last one cached is the end.
        while (!locations.cached(peer_addresses().back())) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        finder.stop();
        found = told;
    }
    state.counters["peers"] = static_cast<double>(PEERS);
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_FindLocationsOnWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_LookUpFromTheCache(benchmark::State& state) {
    if (!have_database(state)) {
        return;
    }
    ondrel::PeerLocations locations;
    for (const std::string& address : peer_addresses()) {
        locations.lookup(address);
    }
    for (auto _ : state) {
        for (const std::string& address : peer_addresses()) {
            benchmark::DoNotOptimize(locations.cached(address));
        }
    }
    state.counters["peers"] = static_cast<double>(PEERS);
}
BENCHMARK(BM_LookUpFromTheCache)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
