#pragma once
// The seven documents of lasting state, held in memory as the master copy and
// written back whole: peers, blocklist, policies, config, runtime state,
// connection history and resolved names; plus the capped event file.
//
// The store has no lock of its own: every caller holds the application's store
// lock around each call and around every direct use of a document.

#include <boost/json/value.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json_files.hpp"
#include "core/records.hpp"

namespace ondrel {

// A set of record keys or addresses that can be asked about a string_view
// without building a std::string first.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};
using KeySet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The states in which a connection counts as active for reconnect detection.
extern const std::unordered_set<std::string> ACTIVE_STATES;

// A store file that could not be read at start-up and was renamed out of the way.
struct SetAsideFile {
    std::filesystem::path original;  // the path it had
    std::filesystem::path moved_to;  // <name>.corrupt-<YYYYMMDDTHHMMSSZ>
};

class JSONStore {
  public:
    // Creates the directories and loads the seven documents; writes no file.
    explicit JSONStore(DataPaths paths = default_paths());
    // Writes the events still queued, if it can.
    ~JSONStore();
    JSONStore(const JSONStore&) = delete;
    JSONStore& operator=(const JSONStore&) = delete;

    static boost::json::object default_config();

    // Writes all seven files. Writes every file it can; when some fail, throws
    // one std::system_error naming them, and the next call tries again.
    void persist_all();

    std::string get_action_for_peer(std::string_view ip) const;
    void set_action_for_peer(std::string_view ip, std::string_view action);

    std::string resolve_name_for_ip(std::string_view ip) const;
    void save_resolved_name(std::string_view ip, std::string_view name);

    void update_connection_history(const std::string& key, ConnectionRecord& record,
                                   const KeySet& active_last_scan);
    void mark_inactive_connections(const KeySet& active_keys);

    PeerRecord update_peer(const ConnectionRecord& record);
    void save_peer_notes(std::string_view ip, std::string_view notes);

    // Counts the record in the runtime state and queues it for events.json;
    // flush_events writes the queued records in one read and one write.
    void log_event(const ConnectionRecord& record);
    void flush_events();

    bool is_blocked(std::string_view ip) const;

    const DataPaths& paths() const { return paths_; }
    const std::vector<SetAsideFile>& set_aside_files() const { return set_aside_; }

    // The documents. Other layers read them directly; the blocklist changes
    // only through set_action_for_peer, which keeps the membership index.
    boost::json::value peers;
    boost::json::value blocklist;
    boost::json::value policies;
    boost::json::value config;
    boost::json::value state;
    boost::json::value connection_history;
    boost::json::value resolved_names;

  private:
    DataPaths paths_;
    std::vector<SetAsideFile> set_aside_;
    KeySet blocked_ips_;
    std::vector<boost::json::value> pending_events_;

    void _load(boost::json::value& document, const std::filesystem::path& path,
               boost::json::value fallback);
    void _rebuild_blocked_index();
};

}  // namespace ondrel
