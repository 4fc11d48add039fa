// Construction, start-up, settings, the user's store operations, messages and
// shutdown.

#include "app/application.hpp"

#include "app/snapshot_watch.hpp"

#include "core/text.hpp"

#include <system_error>
#include <type_traits>
#include <variant>

namespace ondrel {

OndrelApp::OndrelApp(DataPaths paths, System system)
    : store_(std::move(paths)),
      scanner_(system, settings_from_config(store_.config).only_i2p),
      enforcer_(system),
      router_watch_(system),
      compactor_(store_, store_lock_,
                 [this](const std::string& error) { report_save_failure(error); }),
      resolver_(system.reverse_lookup,
                [queue = ui_queue_](const std::string& ip, const ReverseLookup& result) {
                    if (result.found) {
                        queue->post(NameResolved{ip, to_valid_utf8(result.text)});
                    } else {
                        queue->post(ResolveFailed{ip, to_valid_utf8(result.text)});
                    }
                }) {
    scanner_.set_router_aware(settings_from_config(store_.config).router_aware);
    peers_index_.rebuild(store_.peers);
    for (const SetAsideFile& file : store_.set_aside_files()) {
        ui_queue_->post(LogMessage{"Set aside unreadable " + file.original.string() + " as " +
                                   file.moved_to.filename().string()});
    }
    // What the journal brought back goes into the documents soon.
    if (store_.replayed()) {
        compactor_.request();
    }
}

OndrelApp::~OndrelApp() {
    monitor_thread_.request_stop();
    scan_now_thread_.request_stop();
}

WindowSettings OndrelApp::initial_settings() const {
    std::lock_guard<std::mutex> hold(store_lock_);
    return settings_from_config(store_.config);
}

std::string OndrelApp::start_up() {
    const std::string theme = normalized_theme(initial_settings().theme);
    _router_finding();
    try {
        store_theme(theme);
        // Once the theme is stored every document is on disk, for other
        // programs to read: a first start writes them at once. After an
        // unclean exit the replay's compaction writes them instead, in the
        // background, and the window does not wait for it.
        compactor_.write_missing_documents();
    } catch (const std::system_error& error) {
        report_save_failure(error.what());
    }
    return theme;
}

std::size_t OndrelApp::_commit(std::unique_lock<std::mutex>& hold) {
    peers_index_.update(store_.peers, store_.uncommitted_peers());
    if (snapshot_watch_ != nullptr) {
        snapshot_watch_->note(store_.uncommitted_history(), store_.uncommitted_peers(),
                              store_.uncommitted_names());
    }
    const std::size_t bytes = store_.commit(hold);
    compactor_.note_commit();
    return bytes;
}

void OndrelApp::_store_settings(const WindowSettings& settings, std::int64_t interval) {
    std::unique_lock<std::mutex> hold(store_lock_);
    boost::json::object& config = store_.edit_config();
    config["scan_interval_sec"] = interval;
    config["only_i2p"] = settings.only_i2p;
    config["auto_save_events"] = settings.auto_save;
    config["kill_blocked_connections"] = settings.kill_blocked;
    config["theme"] = lower_ascii(settings.theme);
    config["router_aware"] = settings.router_aware;
    // The filter follows the configuration even when the files below cannot be
    // written: memory is the master copy.
    scanner_.set_only_i2p(settings.only_i2p);
    scanner_.set_router_aware(settings.router_aware);
    _commit(hold);
}

IntervalReading OndrelApp::apply_settings(const WindowSettings& settings) {
    IntervalReading reading = read_interval_text(settings.interval_text);
    _store_settings(settings, reading.interval);
    return reading;
}

OndrelApp::StartOutcome OndrelApp::_settings_for_worker(const WindowSettings& settings) {
    StartOutcome outcome;
    outcome.settings = read_interval_text(settings.interval_text);
    try {
        _store_settings(settings, outcome.settings.interval);
    } catch (const std::system_error& error) {
        report_save_failure(error.what());
    }
    outcome.started = true;
    return outcome;
}

void OndrelApp::store_theme(const std::string& theme) {
    std::unique_lock<std::mutex> hold(store_lock_);
    store_.edit_config()["theme"] = theme;
    _commit(hold);
}

WindowLayout OndrelApp::initial_layout() const {
    std::lock_guard<std::mutex> hold(store_lock_);
    return layout_from_config(store_.config);
}

void OndrelApp::store_layout(const WindowLayout& layout) {
    std::unique_lock<std::mutex> hold(store_lock_);
    store_layout_in_config(store_.edit_config(), layout);
    _commit(hold);
}

void OndrelApp::report_save_failure(std::string_view error) {
    ui_queue_->post(LogMessage{"Could not save data: " + std::string(error)});
    ui_queue_->post(StatusMessage{"Could not save data"});
}

std::optional<UiMessage> OndrelApp::take_message() {
    std::optional<UiMessage> message = ui_queue_->try_take();
    if (message) {
        if (const auto* found = std::get_if<NameResolved>(&*message)) {
            try {
                apply_resolved_name(found->ip, found->name);
            } catch (const std::system_error& error) {
                // The name is in memory and on the records all the same.
                report_save_failure(error.what());
            }
        }
    }
    return message;
}

ActionOutcome OndrelApp::apply_action(std::string_view key, std::string_view action) {
    ActionOutcome outcome;
    const std::optional<PeerAction> parsed = parse_action(action);
    if (!parsed) {
        outcome.result = ActionOutcome::Result::invalid_action;
        return outcome;
    }
    std::unique_lock<std::mutex> hold(store_lock_);
    RecordPtr record = records_index_.find(key);
    if (!record) {
        return outcome;
    }
    outcome.result = ActionOutcome::Result::applied;
    outcome.action = *parsed;
    outcome.ip = peer_ip_for_record(*record);
    store_.set_action_for_peer(outcome.ip, *parsed);
    auto changed = std::make_shared<ConnectionRecord>(*record);
    changed->action = action_text(*parsed);
    store_.update_peer(*changed);
    records_index_.put(std::move(changed));
    try {
        _commit(hold);
    } catch (const std::system_error& error) {
        // The action is set in memory all the same; the next write stores it.
        outcome.save_failure = error.what();
    }
    return outcome;
}

void OndrelApp::save_notes(const std::string& ip, std::string_view notes) {
    std::unique_lock<std::mutex> hold(store_lock_);
    store_.save_peer_notes(ip, trim_end(notes));
    _commit(hold);
}

void OndrelApp::wait_for_store() const {
    std::lock_guard<std::mutex> hold(store_lock_);
}

void OndrelApp::on_close() {
    monitor_thread_.request_stop();
    scan_now_thread_.request_stop();
    // An export cut off by the end of the process would leave nothing, or a
    // temporary file beside the user's target.
    { std::lock_guard<std::mutex> export_done(export_mutex_); }
    compactor_.stop();
    {
        std::lock_guard<std::mutex> hold(store_lock_);
        store_.persist_all();
    }
    // Last, so that a slow lookup delays only the end of the process, never
    // the writing of the store. getnameinfo cannot be cancelled; the one in
    // progress ends within the resolver's timeout.
    resolver_.stop();
}

}  // namespace ondrel
