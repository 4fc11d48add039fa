// Construction, start-up, settings, the user's store operations, messages and
// shutdown.

#include "app/application.hpp"

#include "core/lenient_json.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <type_traits>
#include <variant>

namespace ondrel {

namespace {

// A load posts its progress at most this often, and at the end of each file.
constexpr std::chrono::milliseconds PROGRESS_EVERY{100};

// The addresses of the store's listed peers, in document order.
std::vector<std::string> listed_ips(const IndexedStore& store) {
    return store.read([](const JSONStore&, const StoreIndexes& indexes) {
        std::vector<std::string> ips;
        for (const IndexedPeer& listed : indexes.peers.all()) {
            ips.push_back(listed.peer->listing.ip);
        }
        return ips;
    });
}

}  // namespace

OndrelApp::OndrelApp(DataPaths paths, System system, Loading loading, LoadHooks hooks)
    : paths_(std::move(paths)),
      // Only read: an unreadable configuration is set aside by the load.
      early_config_(load_json(paths_.config_path, JSONStore::default_config())),
      locations_(location_database_path(early_config_)),
      load_hooks_(std::move(hooks)),
      utc_now_(system.utc_now),
      scan_time_limit_(system.scan_time_limit),
      scanner_(system, StoredSettings{}.only_i2p),
      enforcer_(system),
      router_watch_(system),
      router_console_(system),
      router_control_(system),
      firewall_(firewall_helper_command(firewall_helper_path()), system),
      resolver_(system.reverse_lookup,
                [queue = ui_queue_](const std::string& ip, const ReverseLookup& result) {
                    if (result.found) {
                        queue->post(NameResolved{ip, to_valid_utf8(result.text)});
                    } else {
                        queue->post(ResolveFailed{ip, to_valid_utf8(result.text)});
                    }
                }),
      locator_(
          locations_, [this](const std::vector<std::string>& ips) { _locations_found(ips); },
          [queue = ui_queue_](const std::string& problem) { queue->post(LogMessage{problem}); }) {
    if (loading == Loading::now) {
        loaded_ = std::make_unique<IndexedStore>(paths_, nullptr, &locations_);
        loaded_ips_ = listed_ips(*loaded_);
        _finish_loading();
        return;
    }
    const StoredSettings early = read_stored_settings(early_config_);
    scanner_.set_only_i2p(early.only_i2p);
    scanner_.set_router_aware(early.router_aware);
    scanner_.set_source(early.socket_source);
    load_control_.total = bytes_to_load(paths_);
    loader_ = std::jthread([this](std::stop_token stop) { _load(stop); });
}

void OndrelApp::_load(std::stop_token stop) {
    load_control_.stop = stop;
    load_control_.on_step = [this, stop, last_post = std::chrono::steady_clock::time_point()](
                                const LoadControl&, bool file_ended) mutable {
        const auto now = std::chrono::steady_clock::now();
        if (file_ended || now - last_post >= PROGRESS_EVERY) {
            last_post = now;
            ui_queue_->post(load_progress());
        }
        if (load_hooks_.step) {
            load_hooks_.step(stop);
        }
    };
    try {
        loaded_ = std::make_unique<IndexedStore>(paths_, &load_control_, &locations_);
        // Gathered here, as 10^6 peers would hold the window up.
        loaded_ips_ = listed_ips(*loaded_);
        // What no step counted (the journal after a damaged line) was passed
        // over: the load has come to its end.
        load_control_.done = load_control_.total.load();
        ui_queue_->post(load_progress());
        ui_queue_->post(StoreLoaded{});
    } catch (const LoadStopped&) {
        // Closing asked for it and posts nothing more.
    } catch (const std::system_error& error) {
        ui_queue_->post(
            LoadFailed{"Could not open the data directory: " + std::string(error.what())});
    } catch (const std::exception& error) {
        ui_queue_->post(LoadFailed{"Could not load the store: " + std::string(error.what())});
    }
}

// The counters are read one after the other while the loader may be moving them, so the first is
// capped: 1200 of 1000 is given as 1000 of 1000.
LoadProgress OndrelApp::load_progress() const {
    const std::uint64_t total = load_control_.total.load();
    return {std::min(load_control_.done.load(), total), total};
}

void OndrelApp::_finish_loading() {
    if (loader_.joinable()) {
        loader_.join();
    }
    if (!loaded_) {
        return;  // closed meanwhile
    }
    store_ = std::move(loaded_);
    compactor_.emplace(
        store_->store(), [this](const std::string& error) { report_save_failure(error); },
        [this] { save_failing_ = false; });
    pruner_.emplace(
        *store_, utc_now_, [this](JournalAppend append) { return _save(std::move(append)); },
        [queue = ui_queue_](const HistoryPruned& pruned, bool requested) {
            // A run at start-up or of the day that found nothing says nothing.
            if (requested || pruned.history > 0 || pruned.peers > 0) {
                queue->post(pruned);
            }
        },
        [queue = ui_queue_](const HistoryCounted& counted) { queue->post(counted); });
    const StoredSettings settings = _settings();
    scanner_.set_only_i2p(settings.only_i2p);
    scanner_.set_router_aware(settings.router_aware);
    scanner_.set_source(settings.socket_source);
    const auto [set_aside, replayed] =
        store_->read([](const JSONStore& documents, const StoreIndexes&) {
            return std::pair{documents.set_aside_files(), documents.replayed()};
        });
    for (const SetAsideFile& file : set_aside) {
        ui_queue_->post(LogMessage{"Set aside unreadable " + file.original.string() + " as " +
                                   file.moved_to.filename().string()});
    }
    // What the journal brought back goes into the documents soon, unless it
    // is little beside them.
    if (replayed) {
        compactor_->note_replay();
    }
    locator_.request(std::move(loaded_ips_));
    // Start-up makes the table exact again, whatever happened to it while
    // Ondrel was not running.
    if (settings.firewall_blocks) {
        firewall_.turn_on(blocklist_rows());
    }
}

void OndrelApp::_find_locations(std::vector<std::string> ips) {
    std::sort(ips.begin(), ips.end());
    ips.erase(std::unique(ips.begin(), ips.end()), ips.end());
    std::erase_if(ips, [this](const std::string& ip) { return locations_.cached(ip).has_value(); });
    locator_.request(std::move(ips));
}

void OndrelApp::_locations_found(const std::vector<std::string>& ips) {
    // The finder is asked only once the store is ready.
    store_->update_indexes([&](const JSONStore& documents, StoreIndexes& indexes) {
        indexes.peers.update(documents.peers(), ips);
    });
    found_locations_ = true;
    ui_queue_->wake();
}

PeerLocationPtr OndrelApp::peer_location(std::string_view ip) {
    return locations_.lookup(ip);
}

std::vector<CountryPeers> OndrelApp::peers_by_country(
    std::chrono::sys_time<std::chrono::microseconds> since, std::size_t limit) const {
    return count_peers_by_country(all_peers(), since, limit);
}

std::vector<PeerTrafficTotal> OndrelApp::peers_by_traffic(
    std::chrono::sys_time<std::chrono::microseconds> since, std::size_t limit) const {
    return top_peers_by_traffic(all_peers(), since, limit);
}

StoredSettings OndrelApp::_settings() const {
    if (!store_) {
        return read_stored_settings(early_config_);
    }
    return store_->read(
        [](const JSONStore& documents, const StoreIndexes&) { return documents.settings(); });
}

OndrelApp::~OndrelApp() {
    closing_.request_stop();
    monitor_thread_.request_stop();
    scan_now_thread_.request_stop();
}

WindowSettings OndrelApp::initial_settings() const {
    return window_settings(_settings());
}

std::string OndrelApp::start_up() {
    const std::string theme = normalized_theme(initial_settings().theme);
    if (!ready()) {
        return theme;
    }
    router_searcher_.request(true);
    if (!store_theme(theme)) {
        return theme;
    }
    // Once the theme is stored every document is on disk, for other
    // programs to read: a first start writes them at once. After an
    // unclean exit the replay's compaction writes them instead, in the
    // background, and the window does not wait for it.
    try {
        compactor_->write_missing_documents();
    } catch (const std::system_error& error) {
        report_save_failure(error.what());
    }
    return theme;
}

std::size_t OndrelApp::_append(JournalAppend& append) {
    const std::size_t bytes = append.run();
    if (bytes > 0) {
        save_failing_ = false;
    }
    compactor_->note_commit();
    return bytes;
}

// Callers pass the result of a store write: the edit has been made under the store lock by then,
// and the file is written here after the lock is let go. Only std::system_error becomes false;
// other exceptions pass through.
bool OndrelApp::_save(JournalAppend append) {
    try {
        _append(append);
        return true;
    } catch (const std::system_error& error) {
        // The change is in memory all the same; the next write stores it.
        report_save_failure(error.what());
        return false;
    }
}

JournalAppend OndrelApp::_store_settings(const WindowSettings& settings, std::int64_t interval) {
    JournalAppend append = store_->write([&](JSONStore& documents, StoreIndexes&) {
        documents.edit_config([&](boost::json::object& config) {
            config["scan_interval_sec"] = interval;
            config["only_i2p"] = settings.only_i2p;
            config["auto_save_events"] = settings.auto_save;
            config["kill_blocked_connections"] = settings.kill_blocked;
            config["theme"] = lower_ascii(settings.theme);
            config["router_aware"] = settings.router_aware;
        });
        // The filter follows the configuration even when it cannot be saved:
        // memory is the master copy.
        scanner_.set_only_i2p(settings.only_i2p);
        scanner_.set_router_aware(settings.router_aware);
    });
    // After the edit, so that a woken pause reads the new interval; before the append runs, so
    // that a failed save does not keep the old interval in force.
    _interval_may_have_changed();
    return append;
}

AppliedSettings OndrelApp::apply_settings(const WindowSettings& settings) {
    AppliedSettings applied;
    // Read before the ready check, so the window learns how its interval text was understood even
    // when nothing is stored.
    applied.reading = read_interval_text(settings.interval_text);
    if (!ready()) {
        applied.saved = false;
        return applied;
    }
    applied.saved = _save(_store_settings(settings, applied.reading.interval));
    return applied;
}

OndrelApp::StartOutcome OndrelApp::_settings_for_worker(const WindowSettings& settings) {
    StartOutcome outcome;
    outcome.settings = apply_settings(settings).reading;
    outcome.started = true;
    return outcome;
}

bool OndrelApp::store_monitor_on_start(bool on) {
    return _store_config_switch("monitor_on_start", on);
}

bool OndrelApp::store_notifications(bool on) {
    return _store_config_switch("notifications", on);
}

bool OndrelApp::store_close_to_tray(bool on) {
    return _store_config_switch("close_to_tray", on);
}

bool OndrelApp::store_firewall_blocks(bool on) {
    // Before the load the blocklist is not known: the table is left as it is.
    if (!ready()) {
        return false;
    }
    if (on) {
        firewall_.turn_on(blocklist_rows());
    } else {
        firewall_.turn_off();
    }
    return _store_config_switch("firewall_blocks", on);
}

// False has two meanings, here and in the similar operations below: before the store is ready the
// change is refused and nothing is posted, while after a failed save the change is kept in memory
// and the failure has been posted.
bool OndrelApp::_store_config_switch(const char* key, bool on) {
    if (!ready()) {
        return false;
    }
    return _save(store_->write([&](JSONStore& documents, StoreIndexes&) {
        documents.edit_config([&](boost::json::object& config) { config[key] = on; });
    }));
}

bool OndrelApp::store_theme(const std::string& theme) {
    if (!ready()) {
        return false;
    }
    return _save(store_->write([&](JSONStore& documents, StoreIndexes&) {
        documents.edit_config([&](boost::json::object& config) { config["theme"] = theme; });
    }));
}

bool OndrelApp::live_only() const {
    if (!ready()) {
        return read_truth(member_of(&early_config_, "live_only"), false);
    }
    return store_->read([](const JSONStore& documents, const StoreIndexes&) {
        return read_truth(member_of(&documents.config, "live_only"), false);
    });
}

bool OndrelApp::store_live_only(bool on) {
    if (!ready()) {
        return false;
    }
    return _save(store_->write([&](JSONStore& documents, StoreIndexes&) {
        documents.edit_config([&](boost::json::object& config) { config["live_only"] = on; });
    }));
}

std::int64_t OndrelApp::history_days() const {
    return _settings().history_days;
}

bool OndrelApp::store_history_days(std::int64_t days) {
    if (!ready()) {
        return false;
    }
    const bool saved = _save(store_->write([&](JSONStore& documents, StoreIndexes&) {
        documents.edit_config([&](boost::json::object& config) { config["history_days"] = days; });
    }));
    // Requested after the edit, so the run finds the new number of days in the store, and even
    // when the save failed, because memory already holds the new value.
    pruner_->request();
    return saved;
}

void OndrelApp::count_history_removal(std::int64_t days) {
    if (ready() && days > 0) {
        pruner_->count(days);
    }
}

WindowLayout OndrelApp::initial_layout() const {
    if (!ready()) {
        return layout_from_config(early_config_);
    }
    return store_->read([](const JSONStore& documents, const StoreIndexes&) {
        return layout_from_config(documents.config);
    });
}

bool OndrelApp::store_layout(const WindowLayout& layout) {
    if (!ready()) {
        return false;
    }
    return _save(store_->write([&](JSONStore& documents, StoreIndexes&) {
        documents.edit_config(
            [&](boost::json::object& config) { store_layout_in_config(config, layout); });
    }));
}

void OndrelApp::report_save_failure(std::string_view error) {
    // Logged once, not at every cycle on a full disk, until a save works again.
    if (!save_failing_.exchange(true)) {
        ui_queue_->post(LogMessage{"Could not save data: " + std::string(error)});
    }
    ui_queue_->post(StatusMessage{"Could not save data"});
}

// The effects are applied before the message is handed on, so the window finds the name set, or
// the application ready, when it handles it. Since StoreLoaded leads to _finish_loading, which
// joins the loader and sets store_, this belongs on the UI thread.
std::optional<UiMessage> OndrelApp::take_message() {
    std::optional<UiMessage> message = ui_queue_->try_take();
    if (message) {
        if (const auto* found = std::get_if<NameResolved>(&*message)) {
            apply_resolved_name(found->ip, found->name);
        } else if (std::holds_alternative<StoreLoaded>(*message)) {
            _finish_loading();
        }
    }
    return message;
}

ActionOutcome OndrelApp::apply_action(const std::vector<ActionTarget>& targets,
                                      std::string_view action) {
    ActionOutcome outcome;
    const std::optional<PeerAction> parsed = parse_action(action);
    if (!parsed) {
        outcome.result = ActionOutcome::Result::invalid_action;
        return outcome;
    }
    if (!ready()) {
        outcome.saved = false;
        return outcome;
    }
    JournalAppend append = store_->write([&](JSONStore& documents, StoreIndexes& indexes) {
        KeySet given;
        const auto give = [&](const std::string& ip) {
            if (given.insert(ip).second) {
                documents.set_action_for_peer(ip, *parsed);
                outcome.ips.push_back(ip);
            }
        };
        for (const ActionTarget& target : targets) {
            if (target.kind == ActionTarget::Kind::peer) {
                give(target.id);
                documents.show_action_on_peer(target.id);
                continue;
            }
            RecordPtr record = indexes.records.find(target.id);
            if (!record) {
                continue;
            }
            give(peer_ip_for_record(*record));
            auto changed = std::make_shared<ConnectionRecord>(*record);
            changed->action = action_text(*parsed);
            documents.update_peer(*changed);
            indexes.records.put(std::move(changed));
        }
    });
    if (!outcome.ips.empty()) {
        outcome.result = ActionOutcome::Result::applied;
        outcome.action = *parsed;
    }
    for (const std::string& ip : outcome.ips) {
        if (*parsed == PeerAction::block) {
            firewall_.block(ip);
        } else {
            firewall_.unblock(ip);
        }
    }
    outcome.saved = _save(std::move(append));
    return outcome;
}

ActionOutcome OndrelApp::apply_action(std::string_view key, std::string_view action) {
    return apply_action({ActionTarget{ActionTarget::Kind::connection, std::string(key)}}, action);
}

bool OndrelApp::save_notes(const std::string& ip, std::string_view notes) {
    if (!ready()) {
        return false;
    }
    return _save(store_->write([&](JSONStore& documents, StoreIndexes&) {
        documents.save_peer_notes(ip, trim_end(notes));
    }));
}

void OndrelApp::wait_for_store() const {
    if (store_) {
        store_->read([](const JSONStore&, const StoreIndexes&) {});
    }
}

bool OndrelApp::on_close() {
    if (!ready()) {
        // Nothing is written: what a load has read is what the files hold.
        loader_.request_stop();
        if (loader_.joinable()) {
            loader_.join();
        }
        loaded_.reset();
        resolver_.stop();
        locator_.stop();
        router_searcher_.stop();
        return true;
    }
    locator_.stop();
    router_searcher_.stop();
    // A scan's command running now is killed: closing never waits for it.
    closing_.request_stop();
    monitor_thread_.request_stop();
    scan_now_thread_.request_stop();
    // A pruning stops between two of its writes, each whole.
    pruner_.reset();
    // An export cut off by the end of the process would leave nothing, or a
    // temporary file beside the user's target.
    { std::lock_guard<std::mutex> export_done(export_mutex_); }
    compactor_->stop();
    // A failure now is the last one to tell, whatever was told before.
    save_failing_ = false;
    bool saved = true;
    try {
        store_->store().persist_all();
    } catch (const std::system_error& error) {
        report_save_failure(error.what());
        saved = false;
    }
    // Last, so that a slow lookup delays only the end of the process, never
    // the writing of the store. getnameinfo cannot be cancelled; the one in
    // progress ends within the resolver's timeout.
    resolver_.stop();
    return saved;
}

}  // namespace ondrel
