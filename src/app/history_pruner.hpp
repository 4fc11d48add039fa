#pragma once
// The bound on the history at work: a worker that removes the connection
// history entries and peers not seen for the configured number of days
// ("history_days"), at start-up, once a day and when the bound is changed;
// and that counts, before a bound is changed, what the new one would remove.
// It walks the store in short holds of its lock and removes what it found in
// short writes, each one journal line, so that a scan cycle or a click never
// waits on it for long, whatever the size of the store.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "app/indexed_store.hpp"
#include "app/ui_queue.hpp"

namespace ondrel {

class HistoryPruner {
  public:
    using UtcNow = std::function<std::chrono::sys_time<std::chrono::microseconds>()>;
    // Saves a write's journal line; gives whether it was saved (a failure
    // is the caller's to report).
    using Save = std::function<bool(JournalAppend)>;
    // Told of every run under a bound: what it removed.
    using Done = std::function<void(const HistoryPruned&, bool requested)>;
    // Told of every count: what a bound would remove.
    using Counted = std::function<void(const HistoryCounted&)>;

    // Starts the worker, which runs at once.
    HistoryPruner(IndexedStore& store, UtcNow utc_now, Save save, Done done, Counted counted);
    // Stops the worker between two writes and waits for it.
    ~HistoryPruner();
    HistoryPruner(const HistoryPruner&) = delete;
    HistoryPruner& operator=(const HistoryPruner&) = delete;

    // Runs again now: the bound has changed.
    void request();
    // Counts what a bound of `days` days would remove now, removing nothing.
    // A count asked for before the last one began replaces it.
    void count(std::int64_t days);

  private:
    // The loop re-reads the clock this often, so that "once a day" holds
    // across a suspend, which a steady clock does not count.
    static constexpr std::chrono::hours CHECK_EVERY{1};

    void _loop(std::stop_token stop);
    void _run(std::stop_token stop, bool requested);
    void _count(std::stop_token stop, std::int64_t days);

    IndexedStore& store_;
    UtcNow utc_now_;
    Save save_;
    Done done_;
    Counted counted_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    bool requested_ = false;
    std::optional<std::int64_t> count_days_;
    // Declared last, so that it is joined before anything it uses goes.
    std::jthread worker_;
};

}  // namespace ondrel
