#pragma once
// The application's store object: the documents and their lock (Store), with
// everything else that lock guards: the records index, the peers index, the
// keys of the last scan and the export in progress. Nothing here is reached
// but through read, write and slice, which hold the lock around their fn.

#include <utility>

#include "app/peers_index.hpp"
#include "app/records_index.hpp"
#include "store/store.hpp"

namespace ondrel {

struct SnapshotWatch;

// What the application keeps under the store lock beside the documents.
struct StoreIndexes {
    // The latest record of every connection seen since start-up.
    RecordsIndex records;
    // Every stored peer as the peer table lists it; follows the peers
    // document at every write.
    PeersIndex peers;
    // The connection keys that the last scan listed.
    KeySet active_keys_last_scan;
    // The export in progress, told of every write's changes; nullptr for none.
    SnapshotWatch* snapshot_watch = nullptr;
};

class IndexedStore {
  public:
    // Loads the store and lists its peers, with their locations as far as
    // `locations` knows them. Given a LoadControl, the load reports to it and
    // stops when asked (throwing LoadStopped), and the store is settled only
    // once the peers are listed: a stopped load leaves every file as it was.
    explicit IndexedStore(DataPaths paths, LoadControl* control = nullptr,
                          const PeerLocations* locations = nullptr);

    // fn(const JSONStore&, const StoreIndexes&) under the lock; what it gives
    // must be a copy.
    template <typename Fn>
    decltype(auto) read(Fn&& fn) const {
        return store_.read([&](const JSONStore& documents) -> decltype(auto) {
            return std::forward<Fn>(fn)(documents, std::as_const(indexes_));
        });
    }

    // fn(JSONStore&, StoreIndexes&) under the lock; the peers index and an
    // export in progress then follow what it changed. Gives the journal
    // append, to run once the lock is released.
    template <typename Fn>
    JournalAppend write(Fn&& fn) {
        return store_.write([&](JSONStore& documents) {
            std::forward<Fn>(fn)(documents, indexes_);
            _follow(documents);
        });
    }

    // One short hold of a long write (Store::write_part):
    // fn(JSONStore&, StoreIndexes&, const LockSlice&) gives whether the work
    // is done; the peers index and an export in progress follow each part.
    // Once done, commit_parts makes the parts' journal line.
    template <typename Fn>
    bool write_part(StoreChanges& held, double& longest_hold_ms, Fn&& fn) {
        return store_.write_part(
            held, longest_hold_ms, [&](JSONStore& documents, const LockSlice& slice) {
                const bool done = std::forward<Fn>(fn)(documents, indexes_, slice);
                _follow(documents);
                return done;
            });
    }
    JournalAppend commit_parts(StoreChanges held, double& longest_hold_ms) {
        return store_.commit_parts(std::move(held), longest_hold_ms);
    }
    void restore_parts(StoreChanges held) { store_.restore_parts(std::move(held)); }

    // fn(const JSONStore&, StoreIndexes&) under the lock, for what changes
    // the indexes' own bookkeeping only (taking their lists of changes): no
    // document changes, so nothing goes to the journal.
    template <typename Fn>
    decltype(auto) update_indexes(Fn&& fn) {
        return store_.read([&](const JSONStore& documents) -> decltype(auto) {
            return std::forward<Fn>(fn)(documents, indexes_);
        });
    }

    // One short hold of the export: fn(const JSONStore&, StoreIndexes&,
    // const LockSlice&). It copies the documents and may register itself as
    // the watch of the indexes, but changes no document.
    template <typename Fn>
    decltype(auto) slice(Fn&& fn) {
        return store_.slice(
            [&](const JSONStore& documents, const LockSlice& slice) -> decltype(auto) {
                return std::forward<Fn>(fn)(documents, indexes_, slice);
            });
    }

    // The documents and their lock alone, for the writer thread and closing.
    Store& store() { return store_; }

  private:
    void _follow(const JSONStore& documents);

    Store store_;
    StoreIndexes indexes_;
};

}  // namespace ondrel
