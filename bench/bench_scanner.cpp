// Reading the socket-table output of a busy router: mostly established java
// sockets to peers on high ports, some listeners, some UDP.
#include <benchmark/benchmark.h>

#include <string>

#include "scan/scanner.hpp"

namespace {

// Repeats a pattern of eight lines: one UDP socket, one listener, one firefox connection and five
// java connections, so 2,000 lines hold 1,250 of the last. The UDP lines are all identical and the
// listener ports recur, so the text has fewer distinct sockets than lines.
std::string generated_ss_output(int lines) {
    std::string out;
    // Even a java connection with a five-digit descriptor takes fewer than 120 bytes, so the
    // string does not have to grow while it is filled.
    out.reserve(static_cast<std::size_t>(lines) * 120);
    for (int i = 0; i < lines; ++i) {
        // Both octets stay within 1 to 250: i = 251 gives a = 2 and b = 2, hence 198.51.2.2.
        const int a = 1 + i % 250;
        const int b = 1 + (i / 250) % 250;
        const std::string peer = "198.51." + std::to_string(a) + "." + std::to_string(b);
        switch (i % 8) {
            case 0:
                out +=
                    "udp   UNCONN 0      0      *:15365               *:*                 "
                    "users:((\"java\",pid=2211,fd=190))\n";
                break;
            case 1:
                out += "tcp   LISTEN 0      4096   127.0.0.1:" + std::to_string(7000 + i % 700) +
                       "        0.0.0.0:*           users:((\"java\",pid=2211,fd=45))\n";
                break;
            case 2:
                out +=
                    "tcp   ESTAB  0      0      192.168.1.20:" + std::to_string(40000 + i % 20000) +
                    "    " + peer + ":443   users:((\"firefox\",pid=3000,fd=90))\n";
                break;
            default:
                out +=
                    "tcp   ESTAB  0      0      192.168.1.20:" + std::to_string(20000 + i % 40000) +
                    "    " + peer + ":" + std::to_string(10000 + i % 50000) +
                    "  users:((\"java\",pid=2211,fd=" + std::to_string(100 + i) + "))\n";
        }
    }
    return out;
}

void BM_ReadSsOutput(benchmark::State& state) {
    const std::string output = generated_ss_output(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto records = ondrel::read_ss_output(output, true);
        benchmark::DoNotOptimize(records.data());
    }
    // Items are input lines, not records returned, so the rate does not depend on how many records
    // come back.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(output.size()));
}
BENCHMARK(BM_ReadSsOutput)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
