#pragma once
// The seven documents of lasting state, held in memory as the master copy:
// peers, blocklist, policies, config, runtime state, connection history and
// resolved names; plus the newest logged records of the capped event file.
//
// What an operation changes reaches the disk through the journal: a commit
// appends the new value of every entry it touched, and the small documents
// whole, as one line (store_changes.hpp). Compaction writes the
// documents and the event file whole, in their usual formats, from time to
// time and at close (whole_files.cpp); start-up loads them and replays the
// journal over them (replay.cpp).
//
// JSONStore has no lock of its own: the store object (store/store.hpp) owns
// one together with it, and every other thread reaches it through that.

#include <boost/json/value.hpp>

#include <boost/unordered/unordered_flat_map.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/activity.hpp"
#include "core/json_files.hpp"
#include "core/peer_action.hpp"
#include "core/records.hpp"
#include "store/activity_log.hpp"
#include "store/carried_entries.hpp"
#include "store/carried_events.hpp"
#include "store/entry_table.hpp"
#include "store/history_entry.hpp"
#include "store/journal.hpp"
#include "store/load_control.hpp"
#include "store/lock_slice.hpp"
#include "store/peer_entries.hpp"
#include "store/store_changes.hpp"
#include "store/stored_settings.hpp"

namespace ondrel {

// The states in which a connection counts as active for reconnect detection.
extern const std::unordered_set<std::string> ACTIVE_STATES;

// A store file that could not be read at start-up and was renamed out of the way.
struct SetAsideFile {
    std::filesystem::path original;  // the path it had
    std::filesystem::path moved_to;  // <name>.corrupt-<YYYYMMDDTHHMMSSZ>
};

struct EventReplay;

using HistoryTable = EntryTable<HistoryEntry>;

// An entry of a table as its file holds it, and as JSON.
inline void write_entry(JsonTextWriter& out, std::string_view, const HistoryEntry& entry) {
    entry.write(out);
}
inline void write_entry(JsonTextWriter& out, std::string_view key, const PeerEntry& entry) {
    entry.write(out, key);
}
inline boost::json::value entry_json(std::string_view, const HistoryEntry& entry) {
    return entry.to_json();
}
inline boost::json::value entry_json(std::string_view key, const PeerEntry& entry) {
    return entry.to_json(key);
}

// The entries a bound on the history may remove: connection history keys and
// peer addresses.
struct ExpiredEntries {
    std::vector<std::string> history;
    std::vector<std::string> peers;
    bool empty() const { return history.empty() && peers.empty(); }
};

// How far a search for expired entries has got in each table.
struct ExpiryCursor {
    HistoryTable::Id history = 0;
    PeerTable::Id peers = 0;
};

class JSONStore {
  public:
    // Creates the directories, loads the seven documents and the event file,
    // and replays the journal over them; writes no document. Given a
    // LoadControl, it reports each step to it, throws LoadStopped when asked
    // to stop, and leaves every file as it found it: setting aside what it
    // could not read waits for settle(), which the caller runs once the load
    // is complete. Without one it settles at once.
    explicit JSONStore(DataPaths paths = default_paths(), LoadControl* control = nullptr);
    JSONStore(const JSONStore&) = delete;
    JSONStore& operator=(const JSONStore&) = delete;

    static boost::json::object default_config();

    // Sets aside the files that the load could not read, and the journal's
    // damaged part, which the load only noted; then lists them in
    // set_aside_files(). Does nothing the second time.
    void settle();

    // ---- commits: what changed since the last one, as one journal line ----

    // Takes the changes and begins their line, its place in the journal
    // reserved; nothing when nothing changed. Caller holds the store lock.
    std::optional<PendingLine> begin_commit();
    // Ends the line and appends it; needs no lock, so that nobody waits for
    // the disk. Throws std::system_error when the line cannot be written.
    // Gives the bytes appended.
    std::size_t finish_commit(PendingLine& line);
    // Puts back the changes of a line that could not be written, ahead of
    // those made since, for the next commit. Caller holds the store lock.
    void restore_changes(StoreChanges changes);
    // The three in a row, for a store that no other thread uses (a tool, a
    // test): throws std::system_error when the line cannot be written, and
    // keeps the changes for the next commit.
    std::size_t commit();

    // Writes the seven documents and the event file whole and empties the
    // journal. Writes every file it can; when some fail, throws one
    // std::system_error naming them, and keeps the journal.
    void persist_all();
    // Whether the file of any document is missing. Looks at the files only,
    // so it needs no lock.
    bool documents_missing() const;
    // Whether the start-up replayed anything, which the next compaction puts
    // into the documents.
    bool replayed() const { return replayed_; }
    // The addresses of the peers changed since the last commit, which the
    // next commit writes, in the order first changed.
    const std::vector<std::string>& uncommitted_peers() const { return changes_.peers.keys(); }
    // Likewise for the entries of the connection history and the resolved names.
    const std::vector<std::string>& uncommitted_history() const { return changes_.history.keys(); }
    const std::vector<std::string>& uncommitted_names() const { return changes_.names.keys(); }
    // The entries removed since the last commit: history keys, peer
    // addresses and the ids those peers had.
    const std::vector<std::string>& uncommitted_removed_history() const {
        return changes_.removed_history.keys();
    }
    const std::vector<std::string>& uncommitted_removed_peers() const {
        return changes_.removed_peers.keys();
    }
    const std::vector<std::uint64_t>& uncommitted_removed_peer_ids() const {
        return changes_.removed_peer_ids;
    }
    // Bytes in the journal, and in the documents as last loaded or written: a
    // compaction is due once the first reaches the second.
    std::uint64_t journal_bytes() const { return journal_.bytes(); }
    std::uint64_t document_bytes() const { return document_bytes_.load(); }

    // ---- the operations ----

    std::string get_action_for_peer(std::string_view ip) const;
    void set_action_for_peer(std::string_view ip, PeerAction action);

    std::string resolve_name_for_ip(std::string_view ip) const;
    void save_resolved_name(std::string_view ip, std::string_view name);

    // Gives whether it counted a reconnect. Where the record carries its
    // socket's traffic, the entry keeps those bytes, and `moved` (when given)
    // is set to what the socket moved since the entry's last reading.
    bool update_connection_history(const std::string& key, ConnectionRecord& record,
                                   const KeySet& active_last_scan,
                                   std::optional<ByteCounts>* moved = nullptr);
    void mark_inactive_connections(const KeySet& active_keys);
    // The same in parts, until `slice`, when given, is over: gives true once
    // done. Between the parts the entries visited and still active wait in
    // `still_active`; no other operation but a scan's history update (one
    // cycle at a time) needs them meanwhile.
    bool mark_inactive_connections(const KeySet& active_keys, KeySet& still_active,
                                   const LockSlice* slice);

    // Gives whether the peer is new: its entry was made (or remade over a
    // value that was no object) with this record's time as its first sighting.
    // `moved`, from update_connection_history, is added to the peer's bytes.
    bool update_peer(const ConnectionRecord& record,
                     const std::optional<ByteCounts>& moved = std::nullopt);
    void save_peer_notes(std::string_view ip, std::string_view notes);
    // Sets the stored action and blocked flag on the peer's entry, without a
    // sighting: for an action given to a peer rather than to one of its
    // connections. Does nothing when the peer has no entry.
    void show_action_on_peer(std::string_view ip);
    // The stored entry of a peer, read with read_peer; nothing when the
    // address has no entry that is an object.
    std::optional<PeerRecord> peer(std::string_view ip) const;

    // Counts the record in the runtime state and keeps it among the newest
    // events; the next commit puts it in the journal.
    void log_event(const ConnectionRecord& record);
    // The newest logged records, oldest first: events.json as it stands once
    // the journal is compacted.
    const std::deque<LoggedEvent>& events() const { return events_; }

    bool is_blocked(std::string_view ip) const;

    // Adds one cycle's figures to the activity point of its minute; the next
    // commit puts the point in the journal.
    void record_activity(const ActivityPoint& cycle);
    // The activity points, oldest first: activity.json as it stands once the
    // journal is compacted.
    const ActivityLog& activity() const { return activity_; }
    // When the peer was connected: the first and last sighting of each of its
    // history entries, in the history's order. Found through an index of the
    // history by peer, not by a pass over the whole history.
    std::vector<PresenceSpan> peer_presence(std::string_view ip) const;

    // ---- bounding the history (pruning.cpp) ----

    // An entry has expired when it was last seen before the cutoff: a
    // connection history entry not marked active, or a peer. A time that
    // reads as no instant never expires. Nothing of a peer that is blocked,
    // has an action of its own or has notes ever expires: neither the peer
    // nor its connections.
    //
    // Adds the expired entries to `expired`, visiting both tables from
    // `cursor` on until `slice`, when given, is over. Gives true once both
    // have been visited to their end.
    bool find_expired(TimeText::Instant cutoff, ExpiryCursor& cursor, ExpiredEntries& expired,
                      const LockSlice* slice) const;
    // Removes the entries of `expired` that have still expired, taking them
    // from its back, until `slice`, when given, is over; the next commit
    // notes the removals. The other entries keep their order. Gives how many
    // history entries and peers went.
    struct Removed {
        std::size_t history = 0;
        std::size_t peers = 0;
    };
    Removed remove_expired(TimeText::Instant cutoff, ExpiredEntries& expired,
                           const LockSlice* slice);

    // Changes the configuration, for the next commit; one of another kind is
    // first replaced by the defaults. The settings follow the change.
    void edit_config(const std::function<void(boost::json::object&)>& edit);
    // The configuration's settings as of its last load or edit.
    const StoredSettings& settings() const { return settings_; }

    const DataPaths& paths() const { return paths_; }

    // The connection history, by record key, in the order of its file.
    const HistoryTable& history() const { return history_; }
    std::size_t history_size() const { return history_.size(); }
    // The peers, by address, in the order of their file.
    const PeerTable& peers() const { return peers_; }
    // The connection history and the peers, whole, as JSON: what their files
    // would hold. For tests and tools; a store of 10^6 entries takes a while.
    boost::json::value history_json() const;
    boost::json::value peers_json() const;
    const std::vector<SetAsideFile>& set_aside_files() const { return set_aside_; }

    // The documents but the connection history and the peers (history() and
    // peers() above). Other layers read them directly; they change only
    // through the operations above, which note what the journal must hold.
    boost::json::value blocklist;
    boost::json::value policies;
    boost::json::value config;
    boost::json::value state;
    boost::json::value resolved_names;

  private:
    // Writes the files whole from these members, in short holds of its lock.
    friend class Store;

    // Makes `still_active` the set of active entries again; gives true.
    bool _keep_active(KeySet& still_active);

    DataPaths paths_;
    // Set only while the constructor loads.
    LoadControl* control_ = nullptr;
    // What the load found unreadable, set aside by settle().
    std::vector<std::filesystem::path> unreadable_files_;
    struct DamagedJournal {
        std::vector<std::filesystem::path> files;
        std::size_t damaged = 0;
        std::uint64_t applied_bytes = 0;
    };
    std::optional<DamagedJournal> damaged_journal_;
    std::vector<SetAsideFile> set_aside_;
    KeySet blocked_ips_;
    Journal journal_;
    StoreChanges changes_;
    // The ids of the sockets whose records the journal's lines carry over,
    // as of the journal's count of failures when they were given.
    EventCarrier event_carrier_;
    JournalCarriers table_carriers_;
    std::uint64_t carrier_failures_ = 0;
    // A line not written since the ids were given leaves them unknown to
    // replay: gives them afresh. Gives the journal's count of lines not
    // written, for the line about to be opened.
    std::uint64_t _start_carrying() {
        if (journal_.failures() != carrier_failures_) {
            _forget_carried();
            carrier_failures_ = journal_.failures();
        }
        return carrier_failures_;
    }
    // Gives every id afresh, for a new journal file or after a line not written.
    void _forget_carried() {
        event_carrier_.forget();
        table_carriers_.forget();
    }
    std::deque<LoggedEvent> events_;
    ActivityLog activity_;
    StoredSettings settings_;
    // Like the events, activity.json is written only when it has something new.
    std::uint64_t activity_changes_ = 0;
    std::uint64_t activity_written_ = 0;
    HistoryTable history_;
    // The ids in history_ of each peer's entries, in the history's order.
    boost::unordered_flat_map<std::string, std::vector<HistoryTable::Id>, TextHash, std::equal_to<>>
        peer_history_;
    // History keys whose entry is not marked inactive: the only entries that
    // mark_inactive_connections can change.
    KeySet active_history_;
    PeerTable peers_;
    PeerEntries peer_entries_;
    std::atomic<std::uint64_t> document_bytes_ = 0;
    // events.json is written only when it has something new for it, so that
    // a store that never logged leaves the file as it found it.
    std::uint64_t events_logged_ = 0;
    std::int64_t last_ordinal_ = 0;
    std::uint64_t events_written_ = 0;
    bool replayed_ = false;

    // Loads a document of the given kind; one of another kind is set aside
    // like an unreadable one, and the fallback takes its place.
    void _load(boost::json::value& document, const std::filesystem::path& path,
               boost::json::value fallback, boost::json::kind kind = boost::json::kind::object);
    // The seven documents, the history on a second thread.
    void _load_documents();
    // Read connection_history.json and peers.json entry by entry, without
    // the whole document in memory at once; a file that is unreadable or of
    // another kind leaves its table empty, and true for one unreadable, to
    // be set aside. The history's steps go to `relay` when there is one.
    bool _load_history(std::stop_token stop, RelayedSteps* relay);
    bool _load_peers();
    // Puts each member of the object in the file into `table`, made by
    // `make(key, value)`, counting the load's progress as it reads, until
    // `stop` is asked for.
    template <typename Table, typename Make>
    bool _load_table(Table& table, const std::filesystem::path& path, std::uint64_t bytes_per_entry,
                     const Make& make, std::stop_token stop, RelayedSteps* relay);
    void _load_events();
    void _load_activity();
    void _rebuild_blocked_index();
    // The active entries and each peer's entries, from the history.
    void _rebuild_history_indexes();
    void _rebuild_active_history();
    void _rebuild_peer_history();
    // pruning.cpp: whether nothing of the peer may expire, and the removal
    // of one entry with everything that indexes it.
    bool _keeps_forever(std::string_view ip) const;
    void _remove_history_entry(std::string_view key);
    void _remove_peer(std::string_view ip);
    void _set_aside(const std::filesystem::path& path);
    // Counts a step of the load, when it has a LoadControl.
    void _loaded(std::uint64_t bytes, bool file_ended);
    // Every so many entries of a pass over a growing map: stops a load that
    // was asked to.
    void _check_stop(std::size_t entries_done) const;
    // replay.cpp: the journal applied over the loaded documents.
    void _replay_journal();
    void _set_aside_damaged_journal(const std::vector<std::filesystem::path>& files,
                                    std::size_t damaged, std::uint64_t applied_bytes);
    void _apply_line(boost::json::object& line, EventReplay& events, JournalFileIds& ids);
    // whole_files.cpp: every document and the event file, from memory.
    void _write_documents(std::uint64_t& bytes);
    // A table's file as a whole write lays it out.
    template <typename Table>
    static std::string _table_text(const Table& table);
    // The same text written to `file` in large pieces; gives its size.
    template <typename Table>
    static std::uint64_t _write_table(ReplacingFile& file, const Table& table);
};

}  // namespace ondrel
