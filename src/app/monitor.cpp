// The two workers that run scan cycles off the window's thread: the monitor,
// cycle after cycle with the configured pause between them until it is asked
// to stop, and "Scan Now", one cycle.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "app/application.hpp"

namespace ondrel {

namespace {

// The longest pause waited for at once: far beyond any useful interval, and
// short enough that the steady clock's deadline cannot overflow.
constexpr std::int64_t LONGEST_PAUSE_SECONDS = std::int64_t{100} * 365 * 24 * 3600;

}  // namespace

OndrelApp::StartOutcome OndrelApp::_start_worker(std::atomic<bool>& alive, std::jthread& worker,
                                                 const WindowSettings& settings,
                                                 std::function<void(std::stop_token)> body) {
    if (alive.load() || !ready()) {
        return {};
    }
    // A worker that has ended still holds its thread until it is joined.
    if (worker.joinable()) {
        worker.join();
    }
    StartOutcome outcome = _settings_for_worker(settings);
    alive.store(true);
    worker = std::jthread(std::move(body));
    return outcome;
}

OndrelApp::StartOutcome OndrelApp::start_monitoring(const WindowSettings& settings) {
    return _start_worker(monitor_alive_, monitor_thread_, settings,
                         [this](std::stop_token stop) { _monitor_loop(stop); });
}

void OndrelApp::stop_monitoring() {
    monitor_thread_.request_stop();
}

void OndrelApp::_interval_may_have_changed() {
    {
        std::lock_guard<std::mutex> hold(pause_mutex_);
        ++settings_generation_;
    }
    settings_changed_.notify_all();
}

void OndrelApp::_pause_after_cycle(std::stop_token stop) {
    const auto cycle_end = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(pause_mutex_);
    while (!stop.stop_requested()) {
        const std::uint64_t seen = settings_generation_;
        hold.unlock();
        const std::int64_t interval =
            store_->read([](const JSONStore& documents, const StoreIndexes&) {
                return documents.settings().scan_interval_sec;
            });
        hold.lock();
        // An interval changed meanwhile counts from the end of the same
        // cycle: the next one starts at once when that time has passed.
        const auto deadline = cycle_end + std::chrono::seconds(std::clamp<std::int64_t>(
                                              interval, 1, LONGEST_PAUSE_SECONDS));
        const bool changed = settings_changed_.wait_until(
            hold, stop, deadline, [&] { return settings_generation_ != seen; });
        if (!changed) {
            return;  // the pause is over, or a stop was asked for
        }
    }
}

void OndrelApp::_monitor_loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        run_scan_cycle();
        _pause_after_cycle(stop);
    }
    // Free before the window hears of the end, so that it offers Start again.
    monitor_alive_.store(false);
    ui_queue_->post(StatusMessage{"Stopped"});
    ui_queue_->post(LogMessage{"Monitoring stopped"});
}

OndrelApp::StartOutcome OndrelApp::scan_now(const WindowSettings& settings) {
    return _start_worker(scan_now_alive_, scan_now_thread_, settings, [this](std::stop_token) {
        const CycleReport report = _scan_cycle(nullptr);
        // Free before the window hears of the end, so that it may press again.
        scan_now_alive_.store(false);
        _post_scan_complete(report);
        // A failed scan has posted its messages already: the window still
        // hears that the worker is free.
        ui_queue_->wake();
    });
}

}  // namespace ondrel
