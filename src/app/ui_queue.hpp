#pragma once
// The one way background threads reach the window: typed messages that the UI
// thread drains every 250 ms.

#include <cstdint>
#include <deque>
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
// A scan cycle has ended; `count` records were listed.
struct ScanComplete {
    std::int64_t count = 0;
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

using UiMessage =
    std::variant<StatusMessage, LogMessage, ScanComplete, NameResolved, ResolveFailed>;

// The message's kind as the headless driver prints it: "status", "log",
// "scan_complete", "resolved" or "resolve_error".
std::string_view message_kind(const UiMessage& message);

// Unbounded, thread-safe, first in first out. Posting never blocks for longer
// than the push; taking never waits for a message.
class UiQueue {
  public:
    void post(UiMessage message);
    std::optional<UiMessage> try_take();

  private:
    std::mutex mutex_;
    std::deque<UiMessage> messages_;
};

}  // namespace ondrel
