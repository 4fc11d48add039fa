#pragma once
// The store object: the documents (JSONStore) together with the lock that
// guards them. Every thread reaches the documents through it:
//
//   read(fn)   calls fn(const JSONStore&) under the lock;
//   write(fn)  calls fn(JSONStore&) under the lock, takes what it changed and
//              gives back the journal append, which runs once the lock is
//              released, so that nobody waits for the disk;
//   slice(fn)  one short hold within a long piece of work (an export), with
//              the LockSlice that tells when to let go;
//   write_part(held, fn), then commit_parts(held)
//              a long write (a scan cycle's store phase) in short holds, whose
//              changes are kept apart from those of the writes in between and
//              go to the journal as one line.
//
// Compaction and the writes at a first start and at close are the store's
// own (whole_files.cpp): they take the lock in short slices, or only for the
// copies they write from.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "store/json_store.hpp"
#include "store/lock_slice.hpp"

namespace ondrel {

class Store;

// The journal line of one write, begun under the lock and appended after it:
// appends are written in the order their places were reserved (journal.hpp),
// so each write's line follows the one before it on disk.
class [[nodiscard]] JournalAppend {
  public:
    JournalAppend() = default;  // a write that changed nothing
    JournalAppend(JournalAppend&& other) noexcept;
    JournalAppend& operator=(JournalAppend&& other) noexcept;
    // Runs the append when nobody did, so that its place in the journal is
    // never left open; a failure then stays unreported, and the changes wait
    // for the next write.
    ~JournalAppend();

    // Appends the line: one write and one fdatasync; the change is on disk
    // once this returns. Gives the bytes appended, 0 for a write that changed
    // nothing. Throws std::system_error when the line cannot be written; the
    // changes then go back to the store for the next write. Runs once.
    std::size_t run();

  private:
    friend class Store;
    JournalAppend(Store& store, PendingLine line) : store_(&store), line_(std::move(line)) {}

    Store* store_ = nullptr;
    std::optional<PendingLine> line_;
};

// What one compaction did.
struct CompactionReport {
    bool completed = false;      // false when it was cancelled
    std::uint64_t bytes = 0;     // written to the documents and the event file
    double longest_hold_ms = 0;  // the longest single hold of the store lock
};

class Store {
  public:
    // Loads the documents and replays the journal (JSONStore's constructor,
    // which tells how a LoadControl follows and stops it).
    explicit Store(DataPaths paths = default_paths(), LoadControl* control = nullptr)
        : documents_(std::move(paths), control) {}
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    template <typename Fn>
    decltype(auto) read(Fn&& fn) const {
        std::unique_lock<std::mutex> hold = _hold();
        return std::forward<Fn>(fn)(std::as_const(documents_));
    }

    // When fn throws, what it changed so far stays for the next write.
    template <typename Fn>
    JournalAppend write(Fn&& fn) {
        std::unique_lock<std::mutex> hold = _hold();
        _wait_for_line(hold);
        std::forward<Fn>(fn)(documents_);
        if (std::optional<PendingLine> line = documents_.begin_commit()) {
            return JournalAppend(*this, std::move(*line));
        }
        return JournalAppend();
    }

    // One short hold of a long piece of work that reads the documents: fn
    // gets them and the slice, and stops once the slice is over.
    template <typename Fn>
    decltype(auto) slice(Fn&& fn) const {
        std::unique_lock<std::mutex> hold = _hold();
        const LockSlice slice;
        return std::forward<Fn>(fn)(std::as_const(documents_), slice);
    }

    // One short hold of a long write: fn(JSONStore&, const LockSlice&) gives
    // whether the work is done, and stops once the slice is over. What it
    // changed is taken into `held`, so that a write in between commits only
    // its own changes; when fn throws, that stays for the next write instead.
    // Adds the hold's length to `longest_hold_ms` when it is the longest.
    // Those who waited for the lock meanwhile take it before the next part.
    template <typename Fn>
    bool write_part(StoreChanges& held, double& longest_hold_ms, Fn&& fn) {
        std::unique_lock<std::mutex> hold = _hold_after_others();
        _wait_for_line(hold);
        const LockSlice slice;
        const bool done = std::forward<Fn>(fn)(documents_, slice);
        held.merge(std::exchange(documents_.changes_, StoreChanges()));
        _note_hold(slice, longest_hold_ms);
        serve_before_next_ = served_.load() + waiting_.load();
        return done;
    }
    // The parts' changes, and any that a write could not save, as one journal
    // line: begun in short holds of the lock, between which others read but
    // no write changes anything, then appended by the JournalAppend once the
    // lock is released. Throws what the line's making throws (memory), the
    // changes then back in the store for the next write.
    JournalAppend commit_parts(StoreChanges held, double& longest_hold_ms);
    // Puts the parts' changes back for the next write, when their long write
    // ends without commit_parts.
    void restore_parts(StoreChanges held);

    // Writes the documents and the event file whole while other threads go
    // on: the lock is taken only for short slices, and the journal's earlier
    // files are removed at the end. Stops early, writing nothing more, when
    // `cancelled` is raised. Throws std::system_error when a file cannot be
    // written.
    CompactionReport compact(const std::atomic<bool>& cancelled);
    // Writes the documents whose files are missing (a first start, or a file
    // deleted), from copies taken under the lock. Throws std::system_error
    // when one cannot be written.
    void write_missing_documents();
    // Ends a load made with a LoadControl: sets aside what it could not read
    // (JSONStore::settle).
    void settle() {
        std::lock_guard<std::mutex> hold(lock_);
        documents_.settle();
    }
    // Whether the file of any document is missing; needs no lock.
    bool documents_missing() const { return documents_.documents_missing(); }
    // Writes every file whole and empties the journal, under the lock; for
    // closing, once nothing else writes. Throws std::system_error naming
    // the files that could not be written.
    void persist_all();

    // Bytes in the journal, and in the documents as last written: they need
    // no lock.
    std::uint64_t journal_bytes() const { return documents_.journal_bytes(); }
    std::uint64_t document_bytes() const { return documents_.document_bytes(); }

  private:
    friend class JournalAppend;

    // Takes the lock, counting who waits for it, so that a long write can let
    // them in between its parts.
    std::unique_lock<std::mutex> _hold() const {
        waiting_.fetch_add(1);
        std::unique_lock<std::mutex> hold(lock_);
        waiting_.fetch_sub(1);
        served_.fetch_add(1);
        served_.notify_all();
        return hold;
    }
    // The same for the next part of a long write, once everyone who waited
    // for the lock when the last part let it go has had it: the mutex itself
    // is not fair, and the long write would take it back at once.
    std::unique_lock<std::mutex> _hold_after_others();
    // Lets the lock go between two parts until those waiting for it have had
    // it, then takes it again.
    void _let_others_in(std::unique_lock<std::mutex>& hold);
    // Waits while a long write's line is being begun: no write may change an
    // entry that the line has already taken.
    void _wait_for_line(std::unique_lock<std::mutex>& hold) {
        line_done_.wait(hold, [this] { return !line_opening_; });
    }
    static void _note_hold(const LockSlice& slice, double& longest_hold_ms) {
        const double ms =
            std::chrono::duration<double, std::milli>(LockSlice::Clock::now() - slice.start())
                .count();
        longest_hold_ms = std::max(longest_hold_ms, ms);
    }

    mutable std::mutex lock_;
    // Who waits for the lock now, and how many holds were taken so far.
    mutable std::atomic<std::uint64_t> waiting_ = 0;
    mutable std::atomic<std::uint64_t> served_ = 0;
    // The served count that the long write's next part waits for; guarded by
    // lock_ when written, read by the long write's own thread.
    std::atomic<std::uint64_t> serve_before_next_ = 0;
    // Set while commit_parts begins its line; guarded by lock_.
    bool line_opening_ = false;
    std::condition_variable line_done_;
    JSONStore documents_;
};

}  // namespace ondrel
