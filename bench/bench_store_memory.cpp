// A store of a busy router's size loaded as the program loads it at start-up:
// how long that takes beside a bare Boost.JSON parse of the same files, and how
// much memory the loaded store holds beside the size of its files.
//
//   bench_store_memory [--history N] [--peers N] [--events N] [benchmark flags]
//
// The store is made by ondrel-seed, which is built next to this program: 10^6
// connection history entries, 10^5 peers and 20,000 events unless told
// otherwise (`--history 10000 --peers 1000 --events 2000` for a quick check).
// Memory is measured in a fresh process (this program started again to load
// one store and nothing else), so that nothing a benchmark before it allocated
// counts. The bytes per history entry and per peer come from stores that hold
// only the history or only the peers of the same files.

#include <malloc.h>

#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/indexed_store.hpp"
#include "os/command.hpp"
#include "process_memory.hpp"
#include "store/json_store.hpp"
#include "support/temp_dir.hpp"

namespace ondrel::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sizes {
    std::int64_t history = 1'000'000;
    std::int64_t peers = 100'000;
    std::int64_t events = 20'000;
};

// What a fresh process that loaded one store reports.
struct Resident {
    double before = 0;   // resident before loading
    double after = 0;    // resident with the store loaded
    double trimmed = 0;  // the same, once malloc has given back what it could
    double grown() const { return after - before; }
};

// The files written by ondrel-seed, and homes that hold only its history or
// only its peers (hard links to the same files).
class SeededStore {
  public:
    explicit SeededStore(const Sizes& sizes) : sizes_(sizes) {
        const DataPaths paths = full_.paths();
        run({seed_program().string(), full_.path().string(), (scratch_.path() / "ss.out").string(),
             "--history", std::to_string(sizes.history), "--peers", std::to_string(sizes.peers),
             "--events", std::to_string(sizes.events), "--ss-lines", "0"});
        for (const fs::path& path :
             {paths.peers_path, paths.blocklist_path, paths.policies_path, paths.config_path,
              paths.state_path, paths.connection_history_path, paths.resolved_names_path,
              paths.activity_path, paths.events_path}) {
            if (fs::exists(path)) {
                files_.push_back(path);
                total_bytes_ += fs::file_size(path);
            }
        }
        link_alone(history_only_, &DataPaths::connection_history_path);
        link_alone(peers_only_, &DataPaths::peers_path);
    }

    const Sizes& sizes() const { return sizes_; }
    DataPaths paths() const { return full_.paths(); }
    const fs::path& home() const { return full_.path(); }
    const fs::path& history_only_home() const { return history_only_.path(); }
    const fs::path& peers_only_home() const { return peers_only_.path(); }
    const std::vector<fs::path>& files() const { return files_; }
    double total_bytes() const { return static_cast<double>(total_bytes_); }

  private:
    static fs::path seed_program() {
        return fs::read_symlink("/proc/self/exe").parent_path() / "ondrel-seed";
    }

    static void run(const std::vector<std::string>& argv) {
        const CommandResult result = run_command(argv);
        if (!result.succeeded()) {
            throw std::runtime_error(argv[0] + " " + result.how_it_ended());
        }
    }

    void link_alone(const testing::TempHome& home, fs::path DataPaths::*file) const {
        const DataPaths paths = home.paths();
        ensure_dirs(paths);
        fs::create_hard_link(full_.paths().*file, paths.*file);
    }

    Sizes sizes_;
    testing::TempDir scratch_{"ondrel-bench"};
    testing::TempHome full_{"ondrel-bench-store"};
    testing::TempHome history_only_{"ondrel-bench-history"};
    testing::TempHome peers_only_{"ondrel-bench-peers"};
    std::vector<fs::path> files_;
    std::uintmax_t total_bytes_ = 0;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reading and parsing every file into a DOM with nothing else done; freeing
// the DOM is not counted.
double seconds_to_parse(const std::vector<fs::path>& files) {
    double seconds = 0;
    for (const fs::path& path : files) {
        const Clock::time_point start = Clock::now();
        std::ifstream file(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        boost::json::value parsed = boost::json::parse(text);
        benchmark::DoNotOptimize(parsed);
        seconds += seconds_since(start);
    }
    return seconds;
}

// How the child process loads: the application's store object (the documents
// and the peers index), or the documents alone.
constexpr const char* RESIDENT_OPTION = "--resident";
constexpr const char* INDEXED = "indexed";
constexpr const char* DOCUMENTS_ONLY = "documents";

int report_resident(const fs::path& home, std::string_view how) {
    const double before = resident_bytes();
    std::unique_ptr<IndexedStore> indexed;
    std::unique_ptr<JSONStore> documents;
    if (how == INDEXED) {
        indexed = std::make_unique<IndexedStore>(DataPaths::for_home(home));
    } else {
        documents = std::make_unique<JSONStore>(DataPaths::for_home(home));
    }
    const double after = resident_bytes();
    ::malloc_trim(0);
    std::cout << before << ' ' << after << ' ' << resident_bytes() << '\n';
    return 0;
}

Resident resident_in_fresh_process(const fs::path& home, const char* how) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const CommandResult result = run_command({self.string(), RESIDENT_OPTION, home.string(), how});
    Resident resident;
    std::istringstream figures(result.output);
    if (!result.succeeded() ||
        !(figures >> resident.before >> resident.after >> resident.trimmed)) {
        throw std::runtime_error("loading in a fresh process " + result.how_it_ended());
    }
    return resident;
}

void report_sizes(benchmark::State& state, const SeededStore& store) {
    state.counters["total_bytes"] = store.total_bytes();
    state.counters["history"] = static_cast<double>(store.sizes().history);
    state.counters["peers"] = static_cast<double>(store.sizes().peers);
}

// Loading as OndrelApp does, timed beside a bare parse of the same files in
// the same iteration.
void BM_LoadStore(benchmark::State& state, const SeededStore* store) {
    double parse_seconds = 0;
    double load_seconds = 0;
    for (auto _ : state) {
        parse_seconds += seconds_to_parse(store->files());
        const Clock::time_point start = Clock::now();
        auto loaded = std::make_unique<IndexedStore>(store->paths());
        const double load = seconds_since(start);
        state.SetIterationTime(load);
        load_seconds += load;
        loaded.reset();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["bare_parse_ms"] = parse_seconds * 1000 / iterations;
    state.counters["load_over_parse"] = load_seconds / parse_seconds;
    report_sizes(state, *store);
}

void BM_ResidentAfterLoad(benchmark::State& state, const SeededStore* store) {
    Resident whole;
    Resident history;
    Resident peers;
    Resident peer_documents;
    for (auto _ : state) {
        whole = resident_in_fresh_process(store->home(), INDEXED);
        history = resident_in_fresh_process(store->history_only_home(), INDEXED);
        peers = resident_in_fresh_process(store->peers_only_home(), INDEXED);
        peer_documents = resident_in_fresh_process(store->peers_only_home(), DOCUMENTS_ONLY);
    }
    const Sizes& sizes = store->sizes();
    state.counters["rss_bytes"] = whole.after;
    state.counters["rss_trimmed_bytes"] = whole.trimmed;
    state.counters["rss_before_load"] = whole.before;
    state.counters["rss_over_files"] = whole.after / store->total_bytes();
    state.counters["bytes_per_history_entry"] =
        history.grown() / static_cast<double>(sizes.history);
    // The peer as the application holds it (document and peers index), and
    // as the documents alone hold it.
    state.counters["bytes_per_peer"] = peers.grown() / static_cast<double>(sizes.peers);
    state.counters["bytes_per_peer_document"] =
        peer_documents.grown() / static_cast<double>(sizes.peers);
    report_sizes(state, *store);
}

// Takes the size options out of argv, leaving the benchmark flags.
Sizes take_sizes(int& argc, char** argv) {
    Sizes sizes;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        std::int64_t* size = option == "--history"  ? &sizes.history
                             : option == "--peers"  ? &sizes.peers
                             : option == "--events" ? &sizes.events
                                                    : nullptr;
        if (size == nullptr) {
            argv[kept++] = argv[i];
            continue;
        }
        const std::string_view text = i + 1 < argc ? argv[++i] : "";
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *size);
        if (error != std::errc() || end != text.data() + text.size() || *size < 1) {
            throw std::invalid_argument(std::string(option) + " needs a whole number above 0");
        }
    }
    argc = kept;
    return sizes;
}

}  // namespace
}  // namespace ondrel::bench

int main(int argc, char** argv) {
    using namespace ondrel::bench;
    if (argc == 4 && std::string_view(argv[1]) == RESIDENT_OPTION) {
        return report_resident(argv[2], argv[3]);
    }
    try {
        const Sizes sizes = take_sizes(argc, argv);
        benchmark::Initialize(&argc, argv);
        const SeededStore store(sizes);
        benchmark::RegisterBenchmark("BM_LoadStore", BM_LoadStore, &store)
            ->UseManualTime()
            ->Iterations(1)
            ->Repetitions(5)
            ->DisplayAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ResidentAfterLoad", BM_ResidentAfterLoad, &store)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception& error) {
        std::cerr << "bench_store_memory: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
