// Synchronising the firewall table with a blocklist of 100,000 addresses, as
// turning "Firewall blocks" on and every start-up do: one "sync" line to the
// real ondrel-firewall, which makes the table inet ondrel anew in one nftables
// transaction. Goal: under 1 s. It runs as root, inside a network namespace of
// its own, and reports an error elsewhere.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "os/firewall_request.hpp"
#include "os/line_process.hpp"
#include "support/net_namespaces.hpp"

namespace {

using ondrel::LineProcess;
using ondrel::testing::NamespacePair;

// `count` public-looking IPv4 addresses (and every tenth an IPv6 one), shifted
// by `offset` so that two lists differ in every element.
std::string sync_line(std::size_t count, std::size_t offset) {
    std::string line = "sync";
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = i + offset;
        if (i % 10 == 9) {
            char ipv6[40];
            std::snprintf(ipv6, sizeof ipv6, " 2001:db8:%zx::%zx", n / 65536 % 65536, n % 65536);
            line += ipv6;
        } else {
            line += " 100." + std::to_string(128 + n / 65536 % 64) + "." +
                    std::to_string(n / 256 % 256) + "." + std::to_string(n % 256);
        }
    }
    return line + "\n";
}

void BM_SyncBlocklist(benchmark::State& state) {
    if (auto why = NamespacePair::unavailable()) {
        state.SkipWithError(why->c_str());
        return;
    }
    NamespacePair pair;
    if (!pair.ready()) {
        state.SkipWithError("network namespaces cannot be made on this machine");
        return;
    }
    LineProcess helper(pair.inside(pair.near(), {ONDREL_FIREWALL_HELPER}));
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    // Two blocklists that differ in every address, in turn: each sync
    // replaces the whole table.
    const std::string lines[2] = {sync_line(count, 0), sync_line(count, count)};
    std::size_t turn = 0;
    for (auto _ : state) {
        const auto answer = helper.ask(lines[turn++ % 2]);
        if (answer != "ok") {
            state.SkipWithError(answer.value_or("the helper ended").c_str());
            return;
        }
    }
    state.counters["addresses"] = static_cast<double>(count);
}
BENCHMARK(BM_SyncBlocklist)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One block as "Apply to Selected" gives it, into a table of 100,000.
void BM_AddOneAddress(benchmark::State& state) {
    if (auto why = NamespacePair::unavailable()) {
        state.SkipWithError(why->c_str());
        return;
    }
    NamespacePair pair;
    if (!pair.ready()) {
        state.SkipWithError("network namespaces cannot be made on this machine");
        return;
    }
    LineProcess helper(pair.inside(pair.near(), {ONDREL_FIREWALL_HELPER}));
    if (helper.ask(sync_line(100'000, 0)) != "ok") {
        state.SkipWithError("the first sync failed");
        return;
    }
    std::size_t n = 0;
    for (auto _ : state) {
        const std::string address =
            "198.18." + std::to_string(n / 256 % 256) + "." + std::to_string(n % 256);
        ++n;
        if (helper.ask("add " + address + "\n") != "ok" ||
            helper.ask("remove " + address + "\n") != "ok") {
            state.SkipWithError("add or remove failed");
            return;
        }
    }
}
BENCHMARK(BM_AddOneAddress)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
