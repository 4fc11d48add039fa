#pragma once
// The main of a benchmark that drives the window: the registered benchmarks
// run inside a QApplication, on the offscreen platform unless another is set.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <functional>

namespace ondrel {

// `before_exit` runs while the application still exists: the benchmarks'
// windows must close before it does.
inline int run_window_benchmarks(int argc, char** argv, const std::function<void()>& before_exit) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    before_exit();
    return 0;
}

}  // namespace ondrel
