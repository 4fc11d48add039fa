// Taking the snapshot: everything the program holds, at one moment.
//
// A store of 10^6 entries takes seconds to copy, and no hold of the store lock
// may last that long. So the growing maps and the records index are copied a
// slice at a time, as a compaction reads them, while the commits of other
// threads note which entries they change. Once a hold finds the copy caught
// up, the small documents are copied in that same hold: the snapshot is the
// state at that one moment.

#include "app/snapshot.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "app/snapshot_watch.hpp"
#include "store/lock_slice.hpp"

namespace ondrel {

namespace json = boost::json;

namespace {

// After this many holds that found every entry copied once but not yet caught
// up with the changes (other threads change entries faster than they are
// copied again), the next hold copies what is left whatever it takes.
constexpr int MAX_CATCH_UP_HOLDS = 100;
// Between two holds, long enough for a woken thread to take the lock.
constexpr std::chrono::microseconds PAUSE_BETWEEN_HOLDS{200};

// A map held as a JSON object, and one held as a table of entries.
json::value* find_in(json::object& map, std::string_view key) {
    return map.if_contains(key);
}
const json::value* find_in(const json::object& map, std::string_view key) {
    return map.if_contains(key);
}
template <typename Entry>
Entry* find_in(EntryTable<Entry>& table, std::string_view key) {
    return table.find(key);
}
template <typename Entry>
const Entry* find_in(const EntryTable<Entry>& table, std::string_view key) {
    return table.find(key);
}

// An entry gone from the store leaves the copy, the others keeping their
// order. Nothing removes a resolved name.
void remove_from(json::object&, std::string_view) {}
template <typename Entry>
void remove_from(EntryTable<Entry>& table, std::string_view key) {
    table.remove(key);
}

// A copy of one growing map of the store, taken a slice at a time, in a
// `Copy` of the kind the store holds it in.
template <typename Copy>
struct MapCopy {
    Copy copy;
    std::vector<std::string> to_recopy;  // entries copied and changed since

    void note_changed(KeySet& keys) {
        to_recopy.insert(to_recopy.end(), keys.begin(), keys.end());
        keys.clear();
    }

    // Copies the newest value of each entry changed since it was copied, as
    // `source`, the store's map, holds it, and drops the copy of one the
    // store no longer has. An entry not copied yet is copied in its turn,
    // with its newest value. Gives false when the slice ended first.
    template <typename Source>
    bool recopy(const Source& source, const LockSlice* slice, std::size_t& steps) {
        while (!to_recopy.empty()) {
            const std::string& key = to_recopy.back();
            if (auto* copied = find_in(copy, key)) {
                if (const auto* now = find_in(source, key)) {
                    *copied = *now;
                } else {
                    remove_from(copy, key);
                }
            }
            to_recopy.pop_back();
            if (slice != nullptr && slice->over(++steps)) {
                return false;
            }
        }
        return true;
    }
};

// A map the store holds as a JSON object.
struct DocumentCopy : MapCopy<json::object> {
    explicit DocumentCopy(json::value JSONStore::*member) : document(member) {}

    json::value JSONStore::*document;
    std::size_t next = 0;  // the first entry not yet copied

    const json::object& entries(const JSONStore& store) const {
        return (store.*document).get_object();
    }
    std::size_t size(const JSONStore& store) const { return entries(store).size(); }
    bool copied_once(const JSONStore& store) const { return next >= entries(store).size(); }

    // Caller holds the store lock. Gives whether the copy is caught up; false
    // when the slice ended first.
    bool catch_up(const JSONStore& store, const LockSlice* slice, std::size_t& steps) {
        const json::object& source = entries(store);
        if (!recopy(source, slice, steps)) {
            return false;
        }
        while (next < source.size()) {
            const json::key_value_pair& entry = source.begin()[next++];
            copy.insert_or_assign(entry.key(), entry.value());
            if (slice != nullptr && slice->over(++steps)) {
                return false;
            }
        }
        return true;
    }
};

// A map the store holds as a table of entries (the connection history, the
// peers), copied entry by entry into a table of its own.
template <typename Table>
struct TableCopy : MapCopy<Table> {
    explicit TableCopy(const Table& (JSONStore::*member)() const) : table(member) {}

    const Table& (JSONStore::*table)() const;
    typename Table::Id next = 0;  // the first id not yet copied

    std::size_t size(const JSONStore& store) const { return (store.*table)().size(); }
    bool copied_once(const JSONStore& store) const { return next >= (store.*table)().end_id(); }

    bool catch_up(const JSONStore& store, const LockSlice* slice, std::size_t& steps) {
        const Table& source = (store.*table)();
        if (!this->recopy(source, slice, steps)) {
            return false;
        }
        bool over = false;
        next = source.visit_from(next, [&](auto, std::string_view key, const auto& entry) {
            this->copy.put(key, entry);
            over = slice != nullptr && slice->over(++steps);
            return !over;
        });
        return !over;
    }
};

}  // namespace

void SnapshotWatch::note(const std::vector<std::string>& changed_history,
                         const std::vector<std::string>& changed_peers,
                         const std::vector<std::string>& changed_names) {
    history.insert(changed_history.begin(), changed_history.end());
    peers.insert(changed_peers.begin(), changed_peers.end());
    names.insert(changed_names.begin(), changed_names.end());
}

Snapshot OndrelApp::_build_snapshot(const Statistics& statistics) {
    Snapshot snapshot;
    json::object& meta = snapshot.meta;
    meta["app_name"] = APP_NAME;
    meta["app_version"] = APP_VERSION;

    json::object& stats = snapshot.statistics;
    stats["visible"] = std::to_string(statistics.visible);
    stats["established"] = std::to_string(statistics.established);
    stats["unique_peers"] = std::to_string(statistics.unique_peers);
    stats["listeners"] = std::to_string(statistics.listeners);
    stats["unknown"] = std::to_string(statistics.unknown);
    stats["reconnects"] = std::to_string(statistics.reconnects);

    SnapshotWatch watch;
    TableCopy<PeerTable> peers(&JSONStore::peers);
    TableCopy<HistoryTable> history(&JSONStore::history);
    DocumentCopy names(&JSONStore::resolved_names);
    std::vector<RecordPtr>& records = snapshot.recent_connections;

    int catch_up_holds = 0;
    bool first = true;
    // One short hold of the store lock: gives whether the copy is complete.
    auto copy_slice = [&](const JSONStore& store, StoreIndexes& indexes, const LockSlice& slice) {
        if (first) {
            first = false;
            indexes.snapshot_watch = &watch;
            indexes.records.watch_replacements(&watch.records);
            peers.copy.reserve(peers.size(store));
            history.copy.reserve(history.size(store));
            names.copy.reserve(names.size(store));
            records.reserve(indexes.records.size());
        }
        const LockSlice* limit = catch_up_holds < MAX_CATCH_UP_HOLDS ? &slice : nullptr;
        // What was changed and not committed (an operation that failed half
        // way) counts as changed too.
        watch.note(store.uncommitted_history(), store.uncommitted_peers(),
                   store.uncommitted_names());
        peers.note_changed(watch.peers);
        history.note_changed(watch.history);
        names.note_changed(watch.names);

        std::size_t steps = 0;
        bool caught_up = peers.catch_up(store, limit, steps) &&
                         history.catch_up(store, limit, steps) &&
                         names.catch_up(store, limit, steps);
        const std::vector<RecordPtr>& all = indexes.records.records();
        if (caught_up) {
            for (std::size_t position : watch.records.take()) {
                if (position < records.size()) {
                    records[position] = all[position];
                }
            }
            while (records.size() < all.size()) {
                records.push_back(all[records.size()]);
                if (limit != nullptr && limit->over(++steps)) {
                    caught_up = false;
                    break;
                }
            }
        }
        if (!caught_up) {
            if (peers.copied_once(store) && history.copied_once(store) &&
                names.copied_once(store) && records.size() >= all.size()) {
                ++catch_up_holds;
            }
            return false;
        }
        // The moment of the snapshot.
        indexes.snapshot_watch = nullptr;
        indexes.records.watch_replacements(nullptr);
        meta["exported_at"] = utc_now_iso();
        snapshot.config = store.config;
        snapshot.state = store.state;
        snapshot.blocklist = store.blocklist;
        snapshot.policies = store.policies;
        snapshot.events.reserve(store.events().size());
        // The memory copy is the master: the newest events, journaled or not.
        for (const LoggedEvent& event : store.events()) {
            snapshot.events.push_back(event.record);
        }
        snapshot.activity = store.activity().points();
        return true;
    };
    while (!store_->slice(copy_slice)) {
        // A thread that waits for the lock is woken now, but would find it
        // taken again at once: this pause lets it have its turn.
        std::this_thread::sleep_for(PAUSE_BETWEEN_HOLDS);
    }

    snapshot.peers = std::move(peers.copy);
    snapshot.resolved_names = std::move(names.copy);
    snapshot.connection_history = std::move(history.copy);
    // What was last found of the router, taken without the store lock.
    snapshot.router = router_to_json(*_router_finding());
    return snapshot;
}

std::vector<PeerLocationPtr> OndrelApp::_peer_locations(const PeerTable& peers) {
    std::vector<PeerLocationPtr> located;
    located.reserve(peers.size());
    peers.visit_from(0, [&](auto, std::string_view ip, const PeerEntry&) {
        located.push_back(locations_.lookup(ip));
        return true;
    });
    return located;
}

void OndrelApp::export_json(const std::filesystem::path& path, const Statistics& statistics) {
    if (!ready()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "the history is still loading");
    }
    std::lock_guard<std::mutex> one_export(export_mutex_);
    Snapshot snapshot = _build_snapshot(statistics);
    snapshot.peer_locations = _peer_locations(snapshot.peers);
    save_snapshot(path, snapshot);
}

}  // namespace ondrel
