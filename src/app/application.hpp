#pragma once
// The application without its window: the store and its lock, the scanner, the
// enforcer, the records index, the scan cycle, the monitor worker, the UI queue,
// name resolution, settings, the snapshot and shutdown. The window (or the
// headless driver) calls these and drains `ui_queue`.
//
// Operations that write the store outside a scan cycle throw std::system_error
// when a file cannot be written; the caller tells the user. A scan cycle never
// throws: it reports such a failure through the queue and goes on.

#include <boost/json/object.hpp>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/records_index.hpp"
#include "app/settings.hpp"
#include "app/statistics.hpp"
#include "app/ui_queue.hpp"
#include "core/json_files.hpp"
#include "scan/scanner.hpp"
#include "store/compactor.hpp"
#include "store/enforcer.hpp"
#include "store/json_store.hpp"

namespace ondrel {

inline constexpr std::string_view APP_NAME = "Ondrel";
inline constexpr std::string_view APP_VERSION = "1.1.0 Experimental";

// What one scan cycle did, for the headless driver's timings.
struct CycleReport {
    std::size_t records = 0;
    double scan_ms = 0;                       // running the socket-table command
    double records_ms = 0;                    // history, actions, peers and enforcement per record
    double inactive_ms = 0;                   // marking the connections that were not listed
    double store_ms = 0;                      // the whole store phase, under the store lock
    double journal_ms = 0;                    // the journal line's write and fdatasync
    std::size_t journal_bytes = 0;            // the bytes of that line
    bool saved = true;                        // false when a file could not be written
    std::optional<IntervalReading> settings;  // set when the cycle applied settings
};

class OndrelApp {
  public:
    // Loads the store; posts one "log" message per store file set aside.
    explicit OndrelApp(DataPaths paths = default_paths());
    // Raises the stop flag and waits for a running monitor worker to end.
    ~OndrelApp();
    OndrelApp(const OndrelApp&) = delete;
    OndrelApp& operator=(const OndrelApp&) = delete;

    // Guards the store, the records index and active_keys_last_scan.
    mutable std::mutex store_lock;
    JSONStore store;
    ConnectionScanner scanner;
    Enforcer enforcer;
    // Shared so that a resolver worker that outlives the application posts safely.
    std::shared_ptr<UiQueue> ui_queue = std::make_shared<UiQueue>();
    StopFlag stop_event;
    RecordsIndex records_index;
    KeySet active_keys_last_scan;
    // The store's writer thread. Declared after the store, so it ends first.
    Compactor compactor;

    // The values the window's controls start with, read from the configuration.
    WindowSettings initial_settings() const;

    // Writes the five configuration members and all store files, and sets the
    // scanner's filter. Throws std::system_error when a file cannot be written.
    IntervalReading apply_settings(const WindowSettings& settings);

    // One scan cycle. A foreground cycle (background false) given the window's
    // settings applies them first.
    CycleReport scan_once(bool background = false, const WindowSettings* settings = nullptr);

    // Start: false when a worker still runs; otherwise applies the settings,
    // lowers the stop flag and starts the monitor worker. A store file that
    // cannot be written while applying the settings is reported through the
    // queue, as a scan cycle reports it, and monitoring starts all the same.
    struct StartOutcome {
        bool started = false;
        IntervalReading settings;
    };
    StartOutcome start_monitoring(const WindowSettings& settings);
    void stop_monitoring();
    bool monitor_running() const { return worker_alive_.load(); }

    // "localhost" or "local wildcard" for the five local addresses, else nothing.
    static std::optional<std::string> fixed_local_name(std::string_view ip);
    // For a local address: stores its fixed name at once and gives it back.
    // Otherwise starts a resolver worker that posts "resolved" or
    // "resolve_error", and gives nothing.
    std::optional<std::string> resolve_peer_name(const std::string& ip);
    // Stores a found name and sets it on every record of that peer address.
    void _apply_resolved_name(const std::string& ip, const std::string& name);

    // "Apply to Selected" below the window: sets the action of the peer of the
    // record stored under `key`, on that record and on its peer entry, and
    // writes the store. Gives the peer address, or nothing when the key is unknown.
    std::optional<std::string> apply_action(const std::string& key, const std::string& action);

    // Stores the theme in the configuration, and writes the documents whose
    // files are missing, as at a first start.
    void store_theme(const std::string& theme);

    // Stores the notes, trailing white space removed.
    void save_notes(const std::string& ip, std::string_view notes);

    // The eleven-member snapshot, assembled under the store lock.
    boost::json::object build_snapshot(const Statistics& statistics);
    // Assembles the snapshot and writes it with save_json.
    void export_json(const std::filesystem::path& path, const Statistics& statistics);

    // Raises the stop flag, ends the writer thread and writes the store files
    // whole, which empties the journal; waits for no other worker.
    void on_close();

    void _monitor_loop();

  private:
    // Under the store lock: sets the five configuration members and the
    // scanner's filter, then commits them (throws when it cannot).
    void _store_settings(const WindowSettings& settings, std::int64_t interval);
    // Puts what the operation changed in the journal and releases the store
    // lock; throws std::system_error when the journal cannot be written.
    std::size_t _commit(std::unique_lock<std::mutex>& hold);
    // "Could not save data" in the event log and the status line.
    void _report_save_failure(const std::string& error);

    std::thread scan_thread_;
    std::atomic<bool> worker_alive_{false};
};

}  // namespace ondrel
