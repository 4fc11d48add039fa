// The connection table at the sizes a busy router reaches in a day: rebuilding
// it (filter, order, statistics, model reset, repaint) and sorting a column.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "core/json_files.hpp"
#include "core/records.hpp"
#include "support/window_support.hpp"
#include "ui/models/connection_cells.hpp"
#include "ui/windows/main_window.hpp"
#include "window_bench.hpp"

using namespace ondrel;
using namespace ondrel::testing;

namespace {

std::filesystem::path bench_home() {
    static const std::filesystem::path home = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ondrel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return std::filesystem::path(pattern);
    }();
    return home;
}

// A record as a scan would file it: a spread of peers, ports, states and
// processes, timestamps that grow with the key.
std::shared_ptr<ConnectionRecord> synthetic_record(int i) {
    static const char* const STATES[] = {"ESTAB",  "ESTAB",  "ESTAB",
                                         "LISTEN", "UNCONN", "TIME-WAIT"};
    static const char* const PROCESSES[] = {"java", "java", "i2prouter", ""};
    static const char* const CLASSES[] = {"i2p_peer", "i2p_console", "java_network", "unknown"};
    auto record = std::make_shared<ConnectionRecord>();
    record->proto = i % 7 == 0 ? "udp" : "tcp";
    record->local_ip = "192.168.1.20";
    record->local_port = 20000 + i % 40000;
    record->remote_ip = "198.51." + std::to_string(i / 250 % 256) + "." + std::to_string(i % 250);
    record->remote_port = 10000 + i * 7 % 50000;
    record->state = STATES[i % 6];
    record->pid = 2211 + i % 3;
    const char* process = PROCESSES[i % 4];
    if (*process != '\0') {
        record->process_name = process;
    }
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2024-05-01T%02d:%02d:%02d.%06d+00:00", i / 3600000 % 24,
                  i / 60000 % 60, i / 1000 % 60, i % 1000 * 1000);
    record->observed_at = stamp;
    record->last_seen = stamp;
    record->first_seen = "2024-05-01T00:00:00+00:00";
    record->classification = CLASSES[i % 4];
    record->action = "observe";
    record->duration_seconds = i % 90000;
    record->reconnect_count = i % 13;
    record->service_name = "I2P peer (NTCP2/SSU2)";
    record->process_description = "Java process, possibly I2P router";
    return record;
}

// One window per size, built once: the benchmarks measure what a key stroke
// or a heading click costs, not start-up. They close before the application.
std::map<int, std::unique_ptr<MainWindow>> windows;

MainWindow& window_with(int records) {
    auto& window = windows[records];
    if (!window) {
        window = std::make_unique<MainWindow>(
            DataPaths::for_home(bench_home() / std::to_string(records)));
        // Filed as a day of scans files them: each connection when first
        // seen; the few still open (one in 32) were filed again by the
        // latest scans, as new records with later times.
        OndrelApp& app = window->app();
        for (int i = 0; i < records; ++i) {
            AppAccess::put_record(app, *synthetic_record(i));
        }
        for (int i = 0; i < records; i += 32) {
            auto record = synthetic_record(i);
            record->observed_at = synthetic_record(records + i)->observed_at;
            record->last_seen = record->observed_at;
            AppAccess::put_record(app, *record);
        }
        window->show();
        window->apply_filter();
        QApplication::processEvents();
    }
    return *window;
}

void BM_Rebuild(benchmark::State& state) {
    MainWindow& window = window_with(static_cast<int>(state.range(0)));
    filter_entry(window)->clear();
    for (auto _ : state) {
        window.apply_filter();
        QApplication::processEvents();
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Rebuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// A key typed in the filter field: every key release rebuilds with the needle.
void BM_RebuildWithNeedle(benchmark::State& state) {
    MainWindow& window = window_with(static_cast<int>(state.range(0)));
    filter_entry(window)->setText(QStringLiteral("198.51.7"));
    for (auto _ : state) {
        window.apply_filter();
        QApplication::processEvents();
    }
    filter_entry(window)->clear();
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RebuildWithNeedle)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Sorting by a text column (REMOTE) and by a numeric one (RECONNECTS).
void BM_SortColumn(benchmark::State& state) {
    MainWindow& window = window_with(static_cast<int>(state.range(0)));
    window.apply_filter();
    const auto column = static_cast<int>(state.range(1));
    bool reverse = false;
    for (auto _ : state) {
        connection_panel(window)->sort_by_column(column, reverse);
        QApplication::processEvents();
        reverse = !reverse;
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SortColumn)
    ->Args({10000, static_cast<int>(ConnectionColumn::remote)})
    ->Args({100000, static_cast<int>(ConnectionColumn::remote)})
    ->Args({10000, static_cast<int>(ConnectionColumn::reconnects)})
    ->Args({100000, static_cast<int>(ConnectionColumn::reconnects)})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_window_benchmarks(argc, argv, [] {
        windows.clear();
        std::filesystem::remove_all(bench_home());
    });
}
