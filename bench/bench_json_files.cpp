// Writing and reading a file the size of a long-running router's connection
// history: 200,000 entries keyed by connection.
#include <benchmark/benchmark.h>

#include <boost/json/value.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json_files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace json = boost::json;

constexpr int ENTRIES = 200000;

// Builds `entries` members whose keys all differ: the two ports and the peer repeat together only
// after the least common multiple of 40,000, 50,000 and 62,500, which is 1,000,000. Beyond that,
// emplace would meet an existing key and insert nothing, so the object would hold fewer members
// than asked for.
json::value history_like(int entries) {
    json::object history;
    history.reserve(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        const std::string peer =
            "198.51." + std::to_string(i % 250) + "." + std::to_string((i / 250) % 250);
        const std::string key = "tcp|192.168.1.20:" + std::to_string(20000 + i % 40000) + "|" +
                                peer + ":" + std::to_string(10000 + i % 50000) + "|2211|ESTAB";
        json::object entry;
        entry["first_seen"] = "2024-05-01T12:00:03.417211+00:00";
        entry["last_seen"] = "2024-05-03T08:15:44.000912+00:00";
        entry["duration_seconds"] = 158381 + i;
        entry["reconnect_count"] = i % 7;
        entry["active"] = i % 3 == 0;
        entry["resolved_name"] = i % 5 == 0 ? "peer.example.net" : "";
        history.emplace(key, std::move(entry));
    }
    return history;
}

// Built on the first call, then shared read-only by the three benchmarks. Each calls it before its
// timed loop, so building it is not measured.
const json::value& shared_history() {
    static const json::value history = history_like(ENTRIES);
    return history;
}

void BM_ToJsonText(benchmark::State& state) {
    const json::value& history = shared_history();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = ondrel::to_json_text(history);
        // The input does not change, so the size from the last pass holds for all of them.
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ToJsonText)->Unit(benchmark::kMillisecond);

void BM_LoadJson(benchmark::State& state) {
    const ondrel::testing::TempDir dir("ondrel-bench");
    const std::filesystem::path file = dir.path() / "history.json";
    ondrel::save_json(file, shared_history());
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(file));
    for (auto _ : state) {
        // The document is freed at the end of each pass, within the timing, so the figure covers
        // tearing the tree down as well as building it.
        json::value loaded = ondrel::load_json(file, nullptr);
        benchmark::DoNotOptimize(&loaded);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_LoadJson)->Unit(benchmark::kMillisecond);

// The same file read member by member, each value dropped once it is built.
void BM_ReadJsonObjectMembers(benchmark::State& state) {
    const ondrel::testing::TempDir dir("ondrel-bench");
    const std::filesystem::path file = dir.path() / "history.json";
    ondrel::save_json(file, shared_history());
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(file));
    for (auto _ : state) {
        // Counted afresh on each pass; the callback ignores key and value, so it adds next to
        // nothing to the reader's time.
        std::size_t members = 0;
        const ondrel::StreamStatus status = ondrel::read_json_object_members(
            file, [&members](std::string_view, json::value&) { ++members; });
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(members);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ReadJsonObjectMembers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
