// How long a start takes over a store of a busy router's size, with the store
// loading on a worker as the program loads it: the time until the window is
// exposed, and the time until the store is ready and the tables are filled.
// Each run starts from a fresh copy of one store seeded with ondrel-seed
// (history entries as the argument, a tenth as many peers, 20,000 events).
//
// Run it under a real display server to measure what the user sees, e.g.
//   Xvfb :97 & DISPLAY=:97 QT_QPA_PLATFORM=xcb bench_ui_start_up
// On the offscreen platform the window is exposed as soon as it is shown.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/application.hpp"
#include "support/temp_dir.hpp"
#include "ui/windows/main_window.hpp"
#include "window_bench.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int LOAD_TIMEOUT_MS = 600'000;

// One seeded home per size, made on first use and kept for the whole run.
const fs::path& seeded_home(std::int64_t history) {
    static std::map<std::int64_t, std::unique_ptr<ondrel::testing::TempDir>> homes;
    auto& home = homes[history];
    if (!home) {
        home = std::make_unique<ondrel::testing::TempDir>("ondrel-bench-start-up");
        const std::string command = std::string(ONDREL_SEED) + " '" + home->path().string() +
                                    "' '" + (home->path() / "ss.txt").string() + "' --history " +
                                    std::to_string(history) + " --peers " +
                                    std::to_string(history / 10) + " --events 20000 > /dev/null";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("could not seed a store: " + command);
        }
    }
    return home->path();
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_StartUp(benchmark::State& state) {
    const fs::path& seeded = seeded_home(state.range(0));
    const ondrel::DataPaths seeded_paths = ondrel::DataPaths::for_home(seeded);
    double window_total = 0;
    double ready_total = 0;
    for (auto _ : state) {
        // Outside the figures: a store as the seed left it, with no journal
        // from an earlier run.
        ondrel::testing::TempDir home("ondrel-bench-start-up-run");
        const ondrel::DataPaths paths = ondrel::DataPaths::for_home(home.path());
        fs::create_directories(paths.base_dir.parent_path());
        fs::copy(seeded_paths.base_dir, paths.base_dir, fs::copy_options::recursive);

        const Clock::time_point start = Clock::now();
        auto app = std::make_unique<ondrel::OndrelApp>(paths, ondrel::real_system(),
                                                       ondrel::Loading::on_worker);
        auto window = std::make_unique<ondrel::MainWindow>(*app);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), LOAD_TIMEOUT_MS)) {
            state.SkipWithError("the window was not exposed");
            break;
        }
        const double window_seconds = seconds_since(start);
        if (!QTest::qWaitFor([&] { return app->ready(); }, LOAD_TIMEOUT_MS)) {
            state.SkipWithError("the store did not load");
            break;
        }
        const double ready_seconds = seconds_since(start);
        state.SetIterationTime(window_seconds);
        window_total += window_seconds;
        ready_total += ready_seconds;
        // Not closed: writing 10^6 entries back is no part of a start.
        window.reset();
        app.reset();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["window_s"] = runs > 0 ? window_total / runs : 0;
    state.counters["ready_s"] = runs > 0 ? ready_total / runs : 0;
}
BENCHMARK(BM_StartUp)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return ondrel::run_window_benchmarks(argc, argv, [] {});
}
