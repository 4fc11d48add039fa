// Construction, settings, the user's store operations and shutdown.

#include "app/application.hpp"

#include <system_error>

namespace ondrel {

OndrelApp::OndrelApp(DataPaths paths)
    : store(std::move(paths)),
      scanner(settings_from_config(store.config).only_i2p),
      enforcer(store),
      compactor(store, store_lock,
                [this](const std::string& error) { _report_save_failure(error); }) {
    for (const SetAsideFile& file : store.set_aside_files()) {
        ui_queue->post({"log", "Set aside unreadable " + file.original.string() + " as " +
                                   file.moved_to.filename().string()});
    }
    // What the journal brought back goes into the documents soon.
    if (store.replayed()) {
        compactor.request();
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

std::size_t OndrelApp::_commit(std::unique_lock<std::mutex>& hold) {
    const std::size_t bytes = store.commit(hold);
    compactor.note_commit();
    return bytes;
}

void OndrelApp::_store_settings(const WindowSettings& settings, std::int64_t interval) {
    std::unique_lock<std::mutex> hold(store_lock);
    boost::json::object& config = store.edit_config();
    config["scan_interval_sec"] = interval;
    config["only_i2p"] = settings.only_i2p;
    config["auto_save_events"] = settings.auto_save;
    config["kill_blocked_connections"] = settings.kill_blocked;
    config["theme"] = lower_case(settings.theme);
    // The filter follows the configuration even when the files below cannot be
    // written: memory is the master copy.
    scanner.only_i2p = settings.only_i2p;
    _commit(hold);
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
    std::unique_lock<std::mutex> hold(store_lock);
    RecordPtr record = records_index.find(key);
    if (!record) {
        return std::nullopt;
    }
    std::string ip = peer_ip_for_record(*record);
    store.set_action_for_peer(ip, action);
    record->action = action;
    store.update_peer(*record);
    _commit(hold);
    return ip;
}

void OndrelApp::store_theme(const std::string& theme) {
    std::unique_lock<std::mutex> hold(store_lock);
    store.edit_config()["theme"] = theme;
    _commit(hold);
    // Once the theme is applied at start-up every document is on disk, for
    // other programs to read: a first start writes them at once.
    compactor.write_missing_documents();
}

void OndrelApp::save_notes(const std::string& ip, std::string_view notes) {
    std::size_t end = notes.find_last_not_of(" \t\n\r\f\v");
    notes = end == std::string_view::npos ? std::string_view() : notes.substr(0, end + 1);
    std::unique_lock<std::mutex> hold(store_lock);
    store.save_peer_notes(ip, notes);
    _commit(hold);
}

void OndrelApp::on_close() {
    stop_event.raise();
    compactor.stop();
    std::lock_guard<std::mutex> hold(store_lock);
    store.persist_all();
}

}  // namespace ondrel
