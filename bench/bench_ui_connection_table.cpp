// The connection table at the sizes a busy router reaches in a day: rebuilding
// it (filter, order, statistics, model reset, repaint) and sorting a column.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "core/json_files.hpp"
#include "core/records.hpp"
#include "process_memory.hpp"
#include "support/temp_dir.hpp"
#include "support/window_support.hpp"
#include "ui/models/connection_cells.hpp"
#include "ui/windows/main_window.hpp"
#include "window_bench.hpp"

using namespace ondrel;
using namespace ondrel::testing;
using ondrel::bench::resident_bytes;

namespace {

// Removed at exit, after main() has closed the windows.
const std::filesystem::path& bench_home() {
    static const ondrel::testing::TempDir home("ondrel-bench");
    return home.path();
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
std::map<int, std::unique_ptr<OndrelApp>> apps;
std::map<int, std::unique_ptr<MainWindow>> windows;
// What the process grew by per record while a window was filled and shown.
std::map<int, double> bytes_per_record;

MainWindow& window_with(int records) {
    auto& window = windows[records];
    if (!window) {
        const double before = resident_bytes();
        apps[records] = std::make_unique<OndrelApp>(
            DataPaths::for_home(bench_home() / std::to_string(records)));
        window = std::make_unique<MainWindow>(*apps[records]);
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
        connection_panel(*window)->apply_filter();
        // Above 10^5 records the rows come from a worker.
        while (conn_model(*window)->rowCount() != records) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        connection_panel(*window)->apply_changes();
        bytes_per_record[records] = (resident_bytes() - before) / records;
    }
    return *window;
}

// Lets the event loop run until the table shows `rows` rows. It sleeps
// between events, as the window does, so that a search on a worker has the
// other core to itself.
void wait_for_rows(const MainWindow& window, int rows) {
    while (conn_model(window)->rowCount() != rows) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void BM_Rebuild(benchmark::State& state) {
    MainWindow& window = window_with(static_cast<int>(state.range(0)));
    filter_entry(window)->clear();
    for (auto _ : state) {
        connection_panel(window)->apply_filter();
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
        connection_panel(window)->apply_filter();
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

// What a cycle that lists 2,000 sockets costs the table: 1,000 connections
// seen again and 1,000 new ones, which go to the top, or with the rows
// sorted by a column (second argument; -1 for none) to their sorted places;
// the filing of the records is the cycle's own work and is not timed.
void BM_ApplyCycle(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const auto sorted_column = static_cast<int>(state.range(1));
    MainWindow& window = window_with(records);
    OndrelApp& app = window.app();
    connection_panel(window)->apply_filter();
    wait_for_rows(window, static_cast<int>(app.record_count()));
    if (sorted_column >= 0) {
        connection_panel(window)->sort_by_column(sorted_column, false);
    }
    // New keys, far from those the window was filled with, across repetitions.
    static std::map<int, int> next_fresh;
    int& fresh = next_fresh.try_emplace(records, 10 * records).first->second;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 1000; ++i) {
            auto again = synthetic_record(i * 97 % records);
            again->observed_at = synthetic_record(fresh)->observed_at;
            AppAccess::put_record(app, *again);
            AppAccess::put_record(app, *synthetic_record(fresh++));
        }
        state.ResumeTiming();
        connection_panel(window)->apply_changes();
        QApplication::processEvents();
    }
    if (sorted_column >= 0) {
        connection_panel(window)->clear_sort();
    }
    state.counters["bytes_per_record"] = bytes_per_record[records];
}
BENCHMARK(BM_ApplyCycle)
    ->Args({100000, -1})
    ->Args({1000000, -1})
    ->Args({1000000, static_cast<int>(ConnectionColumn::remote)})
    ->Args({1000000, static_cast<int>(ConnectionColumn::reconnects)})
    ->Unit(benchmark::kMillisecond);

// A key typed in the filter over 10^6 records: what it costs the window's
// thread, and how long until the table shows the rows the worker found.
void BM_KeyOnTheWindowThread(benchmark::State& state) {
    MainWindow& window = window_with(static_cast<int>(state.range(0)));
    filter_entry(window)->setText(QStringLiteral("198.51.7"));
    for (auto _ : state) {
        connection_panel(window)->apply_filter();
    }
    connection_panel(window)->wait_for_searches();
    filter_entry(window)->clear();
    connection_panel(window)->apply_filter();
    wait_for_rows(window, static_cast<int>(window.app().record_count()));
}
BENCHMARK(BM_KeyOnTheWindowThread)->Arg(1000000)->Unit(benchmark::kMillisecond);

// From a key typed to its rows shown: a needle that 1 record in 250 matches
// (second argument 1), an address as the table shows it, with its port (2),
// and the field emptied again, which shows every row (0).
void BM_SearchShown(benchmark::State& state) {
    MainWindow& window = window_with(static_cast<int>(state.range(0)));
    const int records = static_cast<int>(window.app().record_count());
    const bool narrow = state.range(1) != 0;
    const QString needle =
        state.range(1) == 2 ? QStringLiteral("198.51.7.1:1") : QStringLiteral("198.51.7.");
    auto search = [&window](const QString& text) {
        if (filter_entry(window)->text() == text) {
            return;  // shown already
        }
        filter_entry(window)->setText(text);
        connection_panel(window)->apply_filter();
        // The search is done once the statistics say how many rows it found.
        const QString before = statistic_texts(window).first();
        while (statistic_texts(window).first() == before) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    };
    for (auto _ : state) {
        state.PauseTiming();
        search(narrow ? QString() : needle);
        state.ResumeTiming();
        search(narrow ? needle : QString());
    }
    filter_entry(window)->clear();
    connection_panel(window)->apply_filter();
    wait_for_rows(window, records);
}
BENCHMARK(BM_SearchShown)
    ->Args({1000000, 1})
    ->Args({1000000, 2})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// Sorting by a text column (REMOTE) and by a numeric one (RECONNECTS): the
// time until the sorted rows are shown, and the longest the window's thread
// was busy at one go meanwhile, which is what the user feels (over 100,000
// rows the sort runs on a worker).
void BM_SortColumn(benchmark::State& state) {
    MainWindow& window = window_with(static_cast<int>(state.range(0)));
    connection_panel(window)->apply_filter();
    const auto column = static_cast<int>(state.range(1));
    bool reverse = false;
    double longest_busy_ms = 0;
    const auto busy = [&longest_busy_ms](const auto& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        longest_busy_ms = std::max(longest_busy_ms, took.count());
    };
    const auto sorted = [&window, column, &reverse] {
        const RowSort& sort = conn_model(window)->shown().sort();
        return !sort.empty() && sort.front().column == column && sort.front().descending == reverse;
    };
    for (auto _ : state) {
        busy([&] { connection_panel(window)->sort_by_column(column, reverse); });
        busy([] { QApplication::processEvents(); });
        while (!sorted()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            busy([] { QApplication::processEvents(); });
        }
        reverse = !reverse;
    }
    state.counters["longest_busy_ms"] = longest_busy_ms;
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SortColumn)
    ->Args({10000, static_cast<int>(ConnectionColumn::remote)})
    ->Args({100000, static_cast<int>(ConnectionColumn::remote)})
    ->Args({10000, static_cast<int>(ConnectionColumn::reconnects)})
    ->Args({100000, static_cast<int>(ConnectionColumn::reconnects)})
    ->Args({1000000, static_cast<int>(ConnectionColumn::remote)})
    ->Args({1000000, static_cast<int>(ConnectionColumn::reconnects)})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_window_benchmarks(argc, argv, [] {
        windows.clear();
        apps.clear();
    });
}
