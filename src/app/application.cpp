// Construction, settings, the user's store operations and shutdown.

#include "app/application.hpp"

#include <system_error>

namespace ondrel {

OndrelApp::OndrelApp(DataPaths paths)
    : store(std::move(paths)),
      scanner(settings_from_config(store.config).only_i2p),
      enforcer(store) {
    for (const SetAsideFile& file : store.set_aside_files()) {
        ui_queue->post({"log", "Set aside unreadable " + file.original.string() + " as " +
                                   file.moved_to.filename().string()});
    }
}

OndrelApp::~OndrelApp() {
    stop_event.raise();
    if (scan_thread_.joinable()) {
        scan_thread_.join();
    }
}

WindowSettings OndrelApp::initial_settings() const {
    std::lock_guard<std::mutex> hold(store_lock);
    return settings_from_config(store.config);
}

boost::json::object& OndrelApp::_config_object() {
    if (!store.config.is_object()) {
        store.config = JSONStore::default_config();
    }
    return store.config.get_object();
}

void OndrelApp::_store_settings(const WindowSettings& settings, std::int64_t interval) {
    std::lock_guard<std::mutex> hold(store_lock);
    boost::json::object& config = _config_object();
    config["scan_interval_sec"] = interval;
    config["only_i2p"] = settings.only_i2p;
    config["auto_save_events"] = settings.auto_save;
    config["kill_blocked_connections"] = settings.kill_blocked;
    config["theme"] = lower_case(settings.theme);
    // The filter follows the configuration even when the files below cannot be
    // written: memory is the master copy.
    scanner.only_i2p = settings.only_i2p;
    store.persist_all();
}

IntervalReading OndrelApp::apply_settings(const WindowSettings& settings) {
    IntervalReading reading = read_interval_text(settings.interval_text);
    _store_settings(settings, reading.interval);
    return reading;
}

void OndrelApp::_report_save_failure(const std::string& error) {
    ui_queue->post({"log", "Could not save data: " + error});
    ui_queue->post({"status", std::string("Could not save data")});
}

std::optional<std::string> OndrelApp::apply_action(const std::string& key,
                                                   const std::string& action) {
    std::lock_guard<std::mutex> hold(store_lock);
    RecordPtr record = records_index.find(key);
    if (!record) {
        return std::nullopt;
    }
    std::string ip = peer_ip_for_record(*record);
    try {
        store.set_action_for_peer(ip, action);
    } catch (const std::system_error&) {
        // The action is set in memory; the write below tries again and reports.
    }
    record->action = action;
    store.update_peer(*record);
    store.persist_all();
    return ip;
}

void OndrelApp::store_theme(const std::string& theme) {
    std::lock_guard<std::mutex> hold(store_lock);
    _config_object()["theme"] = theme;
    store.persist_all();
}

void OndrelApp::save_notes(const std::string& ip, std::string_view notes) {
    std::size_t end = notes.find_last_not_of(" \t\n\r\f\v");
    notes = end == std::string_view::npos ? std::string_view() : notes.substr(0, end + 1);
    std::lock_guard<std::mutex> hold(store_lock);
    store.save_peer_notes(ip, notes);
}

void OndrelApp::on_close() {
    stop_event.raise();
    std::lock_guard<std::mutex> hold(store_lock);
    store.persist_all();
}

}  // namespace ondrel
