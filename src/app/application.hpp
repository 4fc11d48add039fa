#pragma once
// The application without its window: the workers and the messages. The store
// object (IndexedStore: the documents, the indexes and the lock that guards
// them) is the application's own: the window (or the headless driver) calls
// the operations below, which give copies, and drains the messages with
// take_message. It reaches the operating system only through the System it
// is given.
//
// One rule for a change that is kept in memory but cannot be saved: no
// operation throws for it. It is posted ("Could not save data" in the event
// log and the status line), and the operations after which the window says
// something of its own give whether it was saved.

#include <boost/json/object.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "app/announcer.hpp"
#include "app/connection_filter.hpp"
#include "app/country_counts.hpp"
#include "app/firewall_blocks.hpp"
#include "app/history_pruner.hpp"
#include "app/indexed_store.hpp"
#include "app/location_finder.hpp"
#include "app/name_resolver.hpp"
#include "app/peer_filter.hpp"
#include "app/peer_locations.hpp"
#include "app/peers_index.hpp"
#include "app/records_index.hpp"
#include "app/settings.hpp"
#include "app/shown_connections.hpp"
#include "app/snapshot.hpp"
#include "app/statistics.hpp"
#include "app/stored_rows.hpp"
#include "app/traffic_ranking.hpp"
#include "app/ui_queue.hpp"
#include "app/worker_queue.hpp"
#include "core/activity.hpp"
#include "core/json_files.hpp"
#include "core/records.hpp"
#include "core/version.hpp"
#include "os/system.hpp"
#include "scan/router_console_reader.hpp"
#include "scan/router_control_reader.hpp"
#include "scan/router_watch.hpp"
#include "scan/scanner.hpp"
#include "store/compactor.hpp"
#include "store/enforcer.hpp"
#include "store/json_store.hpp"
#include "store/load_control.hpp"

namespace ondrel {

namespace testing {
struct AppAccess;
}

// What one scan cycle did, for the headless driver's timings.
struct CycleReport {
    std::size_t records = 0;
    std::size_t blocked_peers = 0;            // the blocked peers among them
    double scan_ms = 0;                       // running the socket-table command
    double records_ms = 0;                    // history, actions, peers and enforcement per record
    double inactive_ms = 0;                   // marking the connections that were not listed
    double store_ms = 0;                      // the whole store phase, in holds of the store lock
    double longest_hold_ms = 0;               // the longest of those holds
    double journal_ms = 0;                    // the journal line's write and fdatasync
    std::size_t journal_bytes = 0;            // the bytes of that line
    bool saved = true;                        // false when a file could not be written
    std::string scan_failure;                 // why the socket table could not be read
    std::optional<IntervalReading> settings;  // set when the cycle applied settings
};

// Whom an action is given to: a connection of the records index, by its
// record key, or a peer, by its address, whether or not it is connected.
struct ActionTarget {
    enum class Kind { connection, peer };
    Kind kind = Kind::connection;
    std::string id;
};

// What "Apply to Selected" did.
struct ActionOutcome {
    enum class Result { applied, invalid_action, unknown_record };
    Result result = Result::unknown_record;
    // The peer addresses given the action, each once, in the order of the
    // targets; when applied.
    std::vector<std::string> ips;
    PeerAction action{};  // the action set, when applied
    // False when the action is in memory but could not be saved.
    bool saved = true;
};

// What applying the window's settings did.
struct AppliedSettings {
    IntervalReading reading;
    // False when the settings are in memory but could not be saved.
    bool saved = true;
};

// When the application loads its store: in the constructor, which returns
// with the application ready; or on a worker, so that a window can be shown
// at once.
enum class Loading { now, on_worker };

// What a load on a worker calls besides its own steps.
struct LoadHooks {
    // Called on the loader thread after each step, before the load asks
    // whether it should stop; may be empty.
    std::function<void(std::stop_token)> step;
};

class OndrelApp {
  public:
    // Loads the store and posts one log message per store file set aside.
    // Loading::on_worker starts a loader thread instead, which posts
    // LoadProgress as it reads, then StoreLoaded or LoadFailed; taking
    // StoreLoaded makes the application ready. Until then the reads below give
    // empty values, the settings come from config.json as it was read here,
    // and the operations that write refuse.
    explicit OndrelApp(DataPaths paths = default_paths(), System system = real_system(),
                       Loading loading = Loading::now, LoadHooks hooks = {});
    // Stops the monitor, Scan Now and resolver workers and waits for them.
    ~OndrelApp();
    OndrelApp(const OndrelApp&) = delete;
    OndrelApp& operator=(const OndrelApp&) = delete;

    // Where the data directory and its files are.
    const DataPaths& paths() const { return paths_; }

    // Whether the store is loaded. Always, after a construction with Loading::now.
    bool ready() const { return store_ != nullptr; }
    // How far the load has come: the bytes read of the bytes to read.
    LoadProgress load_progress() const;

    // ---- start-up and settings ----

    // The values the window's controls start with, read from the configuration.
    WindowSettings initial_settings() const;
    // The first step after construction: stores the configured theme ("light",
    // or "dark" for anything else) and writes the documents whose files are
    // missing, as at a first start. A failure is reported through the queue.
    // Gives the theme.
    std::string start_up();

    // Stores the six configuration members and sets the scanner's filter and
    // its "Router ports".
    AppliedSettings apply_settings(const WindowSettings& settings);

    // Stores the theme in the configuration. Gives whether it was saved.
    bool store_theme(const std::string& theme);
    // Stores "monitor_on_start". Gives whether it was saved.
    bool store_monitor_on_start(bool on);
    // Stores "notifications" (the cycles post Notification messages only
    // while it is on) and "close_to_tray". Each gives whether it was saved.
    bool store_notifications(bool on);
    bool store_close_to_tray(bool on);
    // Stores "firewall_blocks" and turns the firewall table on, holding the
    // blocklist, or deletes it. Gives whether it was saved.
    bool store_firewall_blocks(bool on);
    // The firewall table of blocked peers: its state and its events.
    FirewallBlocks& firewall() { return firewall_; }
    const FirewallBlocks& firewall() const { return firewall_; }

    // Whether the connection table shows only the last scan's records
    // ("live_only" in the configuration, off when absent), and storing it.
    // The store gives whether it was saved.
    bool live_only() const;
    bool store_live_only(bool on);

    // How many days of history are kept ("history_days"; 0: forever), and
    // storing it, after which the history is bounded at once. The store
    // gives whether it was saved.
    std::int64_t history_days() const;
    bool store_history_days(std::int64_t days);
    // Counts on the pruner's worker what a bound of `days` days would remove
    // now, and posts it (HistoryCounted); removes nothing. For a question
    // before a narrower bound is stored.
    void count_history_removal(std::int64_t days);

    // How the user last arranged the main window, from the configuration.
    WindowLayout initial_layout() const;
    // Stores the user's column widths and pane split in the configuration.
    // Gives whether they were saved.
    bool store_layout(const WindowLayout& layout);

    // ---- scan cycles ----

    // One scan cycle on the calling thread, which waits for it. Given the
    // window's settings, it applies them first.
    CycleReport run_scan_cycle(const WindowSettings* settings = nullptr);

    // How a worker was started: `started` is false when one still runs. The
    // settings are applied before the worker starts; a store file that cannot
    // be written meanwhile is reported through the queue, and the worker
    // starts all the same.
    struct StartOutcome {
        bool started = false;
        IntervalReading settings;
    };
    // "Scan Now": applies the settings, then runs one cycle on a worker, which
    // posts "scan_complete" at its end. Nothing is queued while one runs.
    StartOutcome scan_now(const WindowSettings& settings);
    bool scan_now_running() const { return scan_now_alive_.load(); }

    StartOutcome start_monitoring(const WindowSettings& settings);
    // Asks the monitor worker to stop; it ends within 0.1 s of its pause, or
    // after the cycle it is running.
    void stop_monitoring();
    bool monitor_running() const { return monitor_alive_.load(); }
    // Whether the monitor worker has been asked to stop.
    bool stop_requested() const { return monitor_thread_.get_stop_token().stop_requested(); }
    // Kills a scan's command running now, and every later one as it starts,
    // as closing does: for a headless run asked to end by a signal.
    void stop_scans() { closing_.request_stop(); }

    // ---- messages ----

    // Called on a posting thread when messages wait to be taken, once until
    // take_message has found none left (UiQueue::set_wake); nullptr for none.
    void set_message_wake(std::function<void()> wake) { ui_queue_->set_wake(std::move(wake)); }

    // The next message of the queue, after applying what it does to the
    // store: a found name is stored and set on the records of its peer.
    std::optional<UiMessage> take_message();
    // "Could not save data" in the status line, and in the event log once
    // until a save works again, through the queue.
    void report_save_failure(std::string_view error);

    // ---- what the window shows (copies, taken under the store lock) ----

    // Every record with its place in the index, and how many there are.
    std::vector<IndexedRecord> all_records() const;
    std::size_t record_count() const;
    // The records put since the last call, each once with its place: what a
    // cycle, an action or a name changed.
    std::vector<IndexedRecord> take_connection_changes();
    // The choices of the three filter drop-downs.
    FilterChoices filter_choices() const;
    // The record stored under `key`, or nullptr.
    RecordPtr record(std::string_view key) const;
    // Every stored peer as the peer table lists it, in document order.
    std::vector<IndexedPeer> all_peers() const;
    // The peers changed since the last call, each once with its place: what a
    // cycle, an action, a name or a note changed.
    std::vector<IndexedPeer> take_peer_changes();
    // The stored peer of that address, or nothing when there is no such entry.
    std::optional<PeerRecord> peer(std::string_view ip) const;
    std::vector<PolicyRow> policy_rows() const;
    std::vector<std::string> blocklist_rows() const;
    // The stored action of a peer: "block" when blocked, else its policy, else "observe".
    std::string action_for_peer(std::string_view ip) const;
    // The activity points from `minute` (minutes since the Unix epoch, UTC)
    // on, oldest first.
    std::vector<ActivityPoint> activity_since(std::int64_t minute) const;
    // When the peer was connected, from its connection history.
    std::vector<PresenceSpan> peer_presence(std::string_view ip) const;

    // ---- where peers are ----

    // The location of an address, looked up in the location database when it
    // is not yet known (a few microseconds, without the store lock); null
    // when the database knows nothing of it, or there is none. The peer
    // table's rows take theirs from a worker that looks up every peer.
    PeerLocationPtr peer_location(std::string_view ip);
    // Whether the locations of some peers were found since the last call:
    // the peer table then takes its changes. The queue wakes the window for
    // them without a message.
    bool take_found_locations() { return found_locations_.exchange(false); }
    // The location database in use: "location_db" of the configuration, or
    // the one Debian installs.
    const std::filesystem::path& location_database() const { return locations_.database_path(); }
    // The countries with the most distinct peers last seen at `since` or
    // later, as far as their locations are known: at most `limit`, most
    // peers first.
    std::vector<CountryPeers> peers_by_country(
        std::chrono::sys_time<std::chrono::microseconds> since, std::size_t limit) const;
    // The peers last seen at `since` or later that moved the most bytes
    // (top_peers_by_traffic): at most `limit`, most first.
    std::vector<PeerTrafficTotal> peers_by_traffic(
        std::chrono::sys_time<std::chrono::microseconds> since, std::size_t limit) const;

    // ---- the user's operations ----

    // "Apply to Selected": sets the action, given as the user typed it, on
    // every target's peer and on the peer's entry, and writes the store once.
    // A connection's record takes the action too, and its peer counts it as
    // a sighting; a peer target changes only the peer. Connections no longer
    // in the index are passed over: with none left, nothing is applied. Any
    // text but the three actions is refused.
    ActionOutcome apply_action(const std::vector<ActionTarget>& targets, std::string_view action);
    // The same for the one connection stored under `key`.
    ActionOutcome apply_action(std::string_view key, std::string_view action);

    // "localhost" or "local wildcard" for the five local addresses, else nothing.
    static std::optional<std::string> fixed_local_name(std::string_view ip);
    // For a local address: stores its fixed name at once and gives it back; a
    // file that cannot be written is reported through the queue. Otherwise
    // queues the address for the resolver worker, whose answer arrives as a
    // message, and gives nothing.
    std::optional<std::string> resolve_peer_name(const std::string& ip);
    // Stores a found name and sets it on every record of that peer address.
    // Gives whether it was saved; the name is in memory either way.
    bool apply_resolved_name(const std::string& ip, const std::string& name);

    // Stores the notes, trailing white space removed. Gives whether they
    // were saved; they are in memory either way.
    bool save_notes(const std::string& ip, std::string_view notes);

    // Assembles the snapshot from copies taken in short holds of the store
    // lock and writes it with save_snapshot, a piece at a time, which throws
    // std::system_error when the file cannot be written: the export is the
    // user's file, not the store.
    void export_json(const std::filesystem::path& path, const Statistics& statistics);

    // Stops the workers, waits for an export in progress to be written, ends
    // the writer thread and writes the store files whole, which empties the
    // journal; waits for no scan. Then drops the lookups not yet started and
    // waits for the one in progress, which the resolver's timeout bounds.
    // Gives whether everything was saved. Before the store is ready, it stops
    // the load, waits for the loader and writes nothing: the files and the
    // journal hold everything already.
    bool on_close();

    // ---- the router ----

    // What was last found of the router, for the window: one line, and the
    // same with every port and where it looked. "Looking for the router" before
    // the first search. Where the router's console answers, both add its
    // status, bandwidth, known routers and tunnels.
    struct RouterStatus {
        std::string summary;
        std::string details;
    };
    RouterStatus router_status() const;
    // The router's own sessions with the peer at `ip`, from its console's last
    // reading: "wWYA… over NTCP2, opened by the peer"; empty for none.
    std::string router_peer_text(std::string_view ip) const {
        return router_console_.peer_text(ip);
    }
    // The accounts that run the routers of that kind found last, joined by
    // ", "; "" when none was found.
    std::string router_accounts(RouterKind kind) const;

    // ---- for the headless driver's timings ----

    Compactor::Totals compaction_totals() const {
        return compactor_ ? compactor_->totals() : Compactor::Totals{};
    }
    // Takes the store lock and lets it go at once: how long this waits is how
    // long the window waits for a copy.
    void wait_for_store() const;

  private:
    friend struct testing::AppAccess;

    // fn's result under the store lock (IndexedStore::read), or an empty
    // value before the store is ready.
    template <typename Fn>
    auto _read(Fn&& fn) const {
        using Result = std::decay_t<decltype(store_->read(std::forward<Fn>(fn)))>;
        if (!store_) {
            return Result{};
        }
        return store_->read(std::forward<Fn>(fn));
    }
    // The same for IndexedStore::update_indexes.
    template <typename Fn>
    auto _update_indexes(Fn&& fn) {
        using Result = std::decay_t<decltype(store_->update_indexes(std::forward<Fn>(fn)))>;
        if (!store_) {
            return Result{};
        }
        return store_->update_indexes(std::forward<Fn>(fn));
    }
    // Has the finder look up those of the addresses whose locations are not
    // yet known, each once.
    void _find_locations(std::vector<std::string> ips);
    // The finder's batch of peers whose locations are now known: the peers
    // index reads them again, and the window takes them as changes.
    void _locations_found(const std::vector<std::string>& ips);
    // The loader thread's work: the store loaded and handed over, or why not.
    void _load(std::stop_token stop);
    // Takes the loaded store on the UI thread: starts the writer thread and the
    // pruner, sets
    // the scanner from the settings, posts what was set aside, and asks for a
    // compaction when the journal brought something back.
    void _finish_loading();
    // The stored settings, or before the store is ready those of config.json
    // as read at construction.
    StoredSettings _settings() const;

    // Sets the five configuration members and the scanner's filter. Gives the
    // append that saves them.
    JournalAppend _store_settings(const WindowSettings& settings, std::int64_t interval);
    // A scan cycle, and the message that tells the window of its end.
    CycleReport _scan_cycle(const WindowSettings* settings);
    // The store phase of a cycle whose scan worked: every record through the
    // store in short holds of the lock, then one journal line.
    void _store_cycle(std::vector<ConnectionRecord> scanned, CycleReport& report,
                      const std::function<void(const std::exception&)>& note_failure);
    // One record's steps of the store phase, under the lock; a failure of
    // the store is noted and the record still goes into the index.
    void _store_record(JSONStore& documents, StoreIndexes& indexes, ConnectionRecord& record,
                       bool log_events, bool kill_blocked, bool counts_bandwidth,
                       KeySet& current_keys, std::vector<std::size_t>& listed,
                       ActivityPoint& activity, CycleSightings& sightings,
                       std::vector<std::string>& peer_ips,
                       std::vector<EnforcementCandidate>& to_enforce,
                       const std::function<void(const std::exception&)>& note_failure);
    // "Scan failed: ..." in the status line, and once in the event log until a
    // scan works again.
    // A notification too when scans start failing.
    void _report_scan_failure(const std::string& reason);
    // Sets one on/off member of the configuration. Gives whether it was saved.
    bool _store_config_switch(const char* key, bool on);
    void _post_scan_complete(const CycleReport& report);
    // Applies the settings for a worker about to start.
    StartOutcome _settings_for_worker(const WindowSettings& settings);
    // Starts `body` on `worker` after applying the settings, unless the
    // worker whose flag is `alive` still runs; `body` lowers the flag.
    StartOutcome _start_worker(std::atomic<bool>& alive, std::jthread& worker,
                               const WindowSettings& settings,
                               std::function<void(std::stop_token)> body);
    // Runs a write's journal append, outside the store lock, and asks for a
    // compaction once the journal has grown. Throws std::system_error when
    // the line cannot be written. Gives the bytes appended.
    std::size_t _append(JournalAppend& append);
    // The same for a user's operation: a failure is posted. Gives whether the
    // change was saved.
    bool _save(JournalAppend append);
    // The snapshot but for where its peers are, assembled under the store lock.
    Snapshot _build_snapshot(const Statistics& statistics);
    // Where each of the snapshot's peers is, looked up without the lock.
    std::vector<PeerLocationPtr> _peer_locations(const PeerTable& peers);
    void _monitor_loop(std::stop_token stop);
    // Waits out the interval after a cycle, or until a stop is asked for. A
    // new interval stored meanwhile takes effect in the same pause.
    void _pause_after_cycle(std::stop_token stop);
    // Wakes a pause, which reads the stored interval again.
    void _interval_may_have_changed();
    // The router as last found, searched again when a minute has passed since
    // the last search; a configuration file that could not be used is logged
    // once while the program runs. Called without the store lock, never on
    // the window's thread: a caller that finds a search running waits for it
    // and for its log lines.
    std::shared_ptr<const RouterFinding> _router_finding();

    DataPaths paths_;
    // config.json as read at construction, for what is needed before the
    // store is ready.
    boost::json::value early_config_;
    // The peers' locations: the database and what was looked up in it. The
    // peers index reads it, so it outlives the store.
    PeerLocations locations_;
    LoadControl load_control_;
    LoadHooks load_hooks_;
    // The system's clock, for the pruner.
    HistoryPruner::UtcNow utc_now_;
    // How long a scan's command may run (System::scan_time_limit).
    ScanTimeLimit scan_time_limit_;
    // Raised when the application closes: a scan's command still running is
    // then killed, so that no worker keeps the process waiting for it.
    std::stop_source closing_;
    // Made by the loader, and taken by _finish_loading once it has ended.
    std::unique_ptr<IndexedStore> loaded_;
    // The documents, the records and peers indexes, and their one lock;
    // nullptr until the store is ready.
    std::unique_ptr<IndexedStore> store_;
    ConnectionScanner scanner_;
    Enforcer enforcer_;
    RouterWatch router_watch_;
    // The router's own sessions and figures, from its web console.
    RouterConsoleReader router_console_;
    // The Java router's figures, from its I2PControl.
    RouterControlReader router_control_;
    // The configuration problems already logged; held through a search.
    std::mutex router_problems_mutex_;
    std::set<std::string> router_problems_told_;
    std::shared_ptr<UiQueue> ui_queue_ = std::make_shared<UiQueue>();
    // Held through each export, assembly and write: one export at a time,
    // and closing waits for the one in progress.
    std::mutex export_mutex_;
    // The store's writer thread, once the store is ready. Declared after the
    // store, so it ends first.
    std::optional<Compactor> compactor_;
    // Bounds the history once the store is ready; declared after the writer
    // thread, whose notes of commits it uses, so it ends first.
    std::optional<HistoryPruner> pruner_;

    // Set when the finder has told the peers index of locations found.
    std::atomic<bool> found_locations_{false};
    // Set by a failed scan, cleared by one that works.
    std::atomic<bool> scan_failing_{false};
    // Set by a failed save, cleared by a journal line or a compaction that
    // works.
    std::atomic<bool> save_failing_{false};
    // Set by a scan that kept only the most records a reading keeps.
    std::atomic<bool> scan_capped_{false};
    // Held through a cycle's store phase, which takes the store lock in
    // parts: the phases of two cycles never interleave.
    std::mutex cycle_mutex_;
    // Which of the cycles' events become notifications.
    Announcer announcer_;
    std::atomic<bool> monitor_alive_{false};
    std::atomic<bool> scan_now_alive_{false};
    // Counts the settings stored, so that the monitor's pause sees a new interval.
    std::mutex pause_mutex_;
    std::condition_variable_any settings_changed_;
    std::uint64_t settings_generation_ = 0;
    // Keeps the firewall table with the blocklist, on a thread of its own.
    FirewallBlocks firewall_;
    // Declared last, so that they are joined before anything they use goes.
    NameResolver resolver_;
    // Looks up the locations of peers; tells the peers index of those found.
    LocationFinder locator_;
    // The search for the router at start-up, which the window never waits
    // for: it wakes the window when done.
    WorkerQueue<bool> router_searcher_{[this](bool&, std::stop_token) {
        _router_finding();
        ui_queue_->wake();
    }};
    std::jthread monitor_thread_;
    std::jthread scan_now_thread_;
    // Stopped and joined first of all, should the application go while loading.
    std::jthread loader_;
};

}  // namespace ondrel
