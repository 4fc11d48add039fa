#pragma once
// The one way background threads reach the window: (kind, payload) messages
// that the UI thread drains every 250 ms.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ondrel {

using TextPair = std::pair<std::string, std::string>;

// kind: "status", "log" (text), "scan_complete" (count),
// "resolved", "resolve_error" (address and name, or address and error text).
struct UiMessage {
    std::string kind;
    std::variant<std::string, std::int64_t, TextPair> payload;
};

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

// The stop flag of the monitor worker.
class StopFlag {
  public:
    void raise() { raised_.store(true); }
    void lower() { raised_.store(false); }
    bool is_raised() const { return raised_.load(); }

  private:
    std::atomic<bool> raised_{false};
};

}  // namespace ondrel
