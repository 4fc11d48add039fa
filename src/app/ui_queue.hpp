#pragma once
// The one way background threads reach the window: typed messages that the UI
// thread drains when the queue wakes it.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ondrel {

// A text for the status line.
struct StatusMessage {
    std::string text;
};
// A line for the event log.
struct LogMessage {
    std::string text;
};
// A scan cycle has ended; `count` records were listed, of `blocked_peers`
// blocked peers.
struct ScanComplete {
    std::int64_t count = 0;
    std::int64_t blocked_peers = 0;
};
// A reverse lookup found `name` for the peer address `ip`.
struct NameResolved {
    std::string ip;
    std::string name;
};
// A reverse lookup of `ip` failed with `error`.
struct ResolveFailed {
    std::string ip;
    std::string error;
};

// Something to tell the user through the desktop's notifications: a short
// `summary` of the kind of event and the sentence that says what happened.
struct Notification {
    std::string summary;
    std::string body;

    bool operator==(const Notification&) const = default;
};

// A store loading on a worker has read `done` of its `total` bytes.
struct LoadProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
// The store has loaded: taking this message makes the application ready.
struct StoreLoaded {};
// The store could not be loaded; `text` says why.
struct LoadFailed {
    std::string text;
};

// A bound on the history removed the connection history entries and peers
// not seen for `days` days.
struct HistoryPruned {
    std::uint64_t history = 0;
    std::uint64_t peers = 0;
    std::int64_t days = 0;
};

// "Removed 3 connection history entries and 1 peer not seen for 30 days".
std::string history_pruned_text(const HistoryPruned& pruned);

// A bound on the history of `days` days would remove these many connection
// history entries and peers, as counted before it is set.
struct HistoryCounted {
    std::uint64_t history = 0;
    std::uint64_t peers = 0;
    std::int64_t days = 0;
};

// "Remove 100,000 connection history entries and 1 peer not seen for 30
// days? This cannot be undone."
std::string history_removal_question(const HistoryCounted& counted);

using UiMessage =
    std::variant<StatusMessage, LogMessage, ScanComplete, NameResolved, ResolveFailed, LoadProgress,
                 StoreLoaded, LoadFailed, HistoryPruned, HistoryCounted, Notification>;

// The message's kind as the headless driver prints it: "status", "log",
// "scan_complete", "resolved", "resolve_error", "load_progress", "loaded",
// "load_failed", "history_pruned", "history_counted" or "notification".
std::string_view message_kind(const UiMessage& message);

// Unbounded, thread-safe, first in first out. Posting never blocks for longer
// than the push and the wake-up; taking never waits for a message.
class UiQueue {
  public:
    // Called on the posting thread when the queue has something for a reader
    // that has not yet been woken for it: once until try_take() has found the
    // queue empty again, however many messages come meanwhile. The window sets
    // one that queues a drain on its own thread; nullptr sets none.
    void set_wake(std::function<void()> wake);

    void post(UiMessage message);
    // Wakes the reader without a message, for a change it reads elsewhere (a
    // worker that has ended, say).
    void wake();
    std::optional<UiMessage> try_take();

  private:
    // The caller holds mutex_.
    void _wake_once();

    std::mutex mutex_;
    std::deque<UiMessage> messages_;
    std::function<void()> wake_;
    // Set by a wake-up, cleared when a reader finds the queue empty: a reader
    // woken once takes everything posted until then.
    bool woken_ = false;
};

}  // namespace ondrel
