// The monitor worker: scan cycles, one after the other, with the configured
// pause between them, until the stop flag is raised.

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>

#include "app/application.hpp"
#include "store/lenient_json.hpp"

namespace ondrel {

OndrelApp::StartOutcome OndrelApp::start_monitoring(const WindowSettings& settings) {
    StartOutcome outcome;
    if (worker_alive_.load()) {
        return outcome;
    }
    // A worker that has ended still holds its thread until it is joined.
    if (scan_thread_.joinable()) {
        scan_thread_.join();
    }
    outcome.settings = read_interval_text(settings.interval_text);
    try {
        _store_settings(settings, outcome.settings.interval);
    } catch (const std::system_error& error) {
        _report_save_failure(error.what());
    }
    stop_event.lower();
    worker_alive_.store(true);
    scan_thread_ = std::thread([this] { _monitor_loop(); });
    outcome.started = true;
    return outcome;
}

void OndrelApp::stop_monitoring() {
    stop_event.raise();
}

void OndrelApp::_monitor_loop() {
    using namespace std::chrono_literals;
    while (!stop_event.is_raised()) {
        scan_once(true);
        std::int64_t interval = 5;
        {
            std::lock_guard<std::mutex> hold(store_lock);
            interval = config_whole_number(member_of(&store.config, "scan_interval_sec"), 5);
        }
        interval = std::max<std::int64_t>(interval, 1);
        // Ten slices a second; an interval too large to count in slices is
        // waited out until the flag is raised.
        constexpr std::int64_t most_slices = std::numeric_limits<std::int64_t>::max();
        std::int64_t slices = interval > most_slices / 10 ? most_slices : interval * 10;
        for (std::int64_t slice = 0; slice < slices && !stop_event.is_raised(); ++slice) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ui_queue->post({"status", std::string("Monitoring stopped")});
    ui_queue->post({"log", std::string("Monitoring stopped")});
    worker_alive_.store(false);
}

}  // namespace ondrel
