/*
 * Runs a worker thread that removes expired history and peers from the store at start-up, on
 * request and when a day has passed since the last run, and that counts what a given number of
 * days would remove. request() and count() leave a note under the mutex and wake the worker; _loop
 * takes the note and releases the mutex before it calls _run or _count. Both walk the store with a
 * cursor in short holds of its lock, so that other threads get their turn, and report through
 * callbacks on the worker's thread.
 */
#include "app/history_pruner.hpp"

#include <utility>

namespace ondrel {

namespace {

constexpr std::chrono::hours DAY{24};
// Between two holds of the store lock, long enough for a woken thread to take it.
constexpr std::chrono::microseconds PAUSE_BETWEEN_HOLDS{200};

}  // namespace

HistoryPruner::HistoryPruner(IndexedStore& store, UtcNow utc_now, Save save, Done done,
                             Counted counted)
    : store_(store),
      utc_now_(std::move(utc_now)),
      save_(std::move(save)),
      done_(std::move(done)),
      counted_(std::move(counted)),
      worker_([this](std::stop_token stop) { _loop(stop); }) {}

HistoryPruner::~HistoryPruner() {
    worker_.request_stop();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void HistoryPruner::request() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        requested_ = true;
    }
    wake_.notify_all();
}

void HistoryPruner::count(std::int64_t days) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // A later count replaces one not yet taken: 30 and then 90 before the worker wakes gives
        // one answer, for 90 days.
        count_days_ = days;
    }
    wake_.notify_all();
}

void HistoryPruner::_loop(std::stop_token stop) {
    auto last_run = utc_now_();
    _run(stop, false);
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop.stop_requested()) {
        // The predicate is tested before sleeping, so a note left during a run is not missed.
        wake_.wait_for(lock, stop, CHECK_EVERY,
                       [this] { return requested_ || count_days_.has_value(); });
        if (stop.stop_requested()) {
            return;
        }
        // The count goes first; a waiting request stays set and is served on the next turn.
        if (const std::optional<std::int64_t> days = std::exchange(count_days_, std::nullopt)) {
            lock.unlock();
            _count(stop, *days);
            lock.lock();
            continue;
        }
        const bool requested = std::exchange(requested_, false);
        if (!requested && utc_now_() - last_run < DAY) {
            continue;
        }
        lock.unlock();
        last_run = utc_now_();
        _run(stop, requested);
        lock.lock();
    }
}

void HistoryPruner::_run(std::stop_token stop, bool requested) {
    const std::int64_t days = store_.read([](const JSONStore& documents, const StoreIndexes&) {
        return documents.settings().history_days;
    });
    // With 0 days nothing expires, and done_ is not called, even for a request.
    if (days == 0) {
        return;
    }
    const TimeText::Instant cutoff = utc_now_() - days * DAY;
    HistoryPruned pruned{0, 0, days};
    ExpiryCursor cursor;
    bool searched = false;
    // A slice of the search, then the removal of what it found: what waits
    // to be removed stays within what one hold can find.
    while (!searched) {
        ExpiredEntries expired;
        searched = store_.slice(
            [&](const JSONStore& documents, const StoreIndexes&, const LockSlice& slice) {
                return documents.find_expired(cutoff, cursor, expired, &slice);
            });
        // One hold may remove only part of what was found, so this repeats until the list is
        // empty.
        while (!expired.empty()) {
            if (stop.stop_requested()) {
                return;
            }
            std::this_thread::sleep_for(PAUSE_BETWEEN_HOLDS);
            JSONStore::Removed removed;
            // Each hold's result goes to save_ before the next stop check, so stopping midway
            // leaves no removal unreported to it.
            save_(store_.write([&](JSONStore& documents, StoreIndexes&) {
                const LockSlice slice;
                removed = documents.remove_expired(cutoff, expired, &slice);
            }));
            pruned.history += removed.history;
            pruned.peers += removed.peers;
        }
        if (stop.stop_requested()) {
            return;
        }
        std::this_thread::sleep_for(PAUSE_BETWEEN_HOLDS);
    }
    // Reached only when the search got to its end; a stopped run reports nothing.
    done_(pruned, requested);
}

void HistoryPruner::_count(std::stop_token stop, std::int64_t days) {
    const TimeText::Instant cutoff = utc_now_() - days * DAY;
    HistoryCounted counted{0, 0, days};
    ExpiryCursor cursor;
    bool searched = false;
    // The search of a pruning, in the same short holds, with what each hold
    // found counted and let go: a store of 10^7 entries is never copied.
    while (!searched) {
        if (stop.stop_requested()) {
            return;
        }
        ExpiredEntries expired;
        searched = store_.slice(
            [&](const JSONStore& documents, const StoreIndexes&, const LockSlice& slice) {
                return documents.find_expired(cutoff, cursor, expired, &slice);
            });
        counted.history += expired.history.size();
        counted.peers += expired.peers.size();
        if (!searched) {
            std::this_thread::sleep_for(PAUSE_BETWEEN_HOLDS);
        }
    }
    counted_(counted);
}

}  // namespace ondrel
