/*
 * Carries messages from posting threads to a reader, and words some of them for display. Posting
 * appends under the mutex and calls the wake function unless a wake-up is still outstanding. The
 * reader must then call try_take() until it returns nothing, since only that rearms the wake-up.
 */
#include "app/ui_queue.hpp"

namespace ondrel {

std::string history_pruned_text(const HistoryPruned& pruned) {
    auto count = [](std::uint64_t n, std::string_view one, std::string_view many) {
        return std::to_string(n) + " " + std::string(n == 1 ? one : many);
    };
    return "Removed " +
           count(pruned.history, "connection history entry", "connection history entries") +
           " and " + count(pruned.peers, "peer", "peers") + " not seen for " +
           count(static_cast<std::uint64_t>(pruned.days), "day", "days");
}

namespace {

// 100000 as "100,000".
std::string with_thousands_separators(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so a comma put in never shifts the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567. Three digits or fewer stay as they are.
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, 1, ',');
    }
    return digits;
}

}  // namespace

std::string history_removal_question(const HistoryCounted& counted) {
    auto count = [](std::uint64_t n, std::string_view one, std::string_view many) {
        return with_thousands_separators(n) + " " + std::string(n == 1 ? one : many);
    };
    return "Remove " +
           count(counted.history, "connection history entry", "connection history entries") +
           " and " + count(counted.peers, "peer", "peers") + " not seen for " +
           count(static_cast<std::uint64_t>(counted.days), "day", "days") +
           "? This cannot be undone.";
}

std::string_view message_kind(const UiMessage& message) {
    // One overload for each alternative of UiMessage: an alternative added without one here fails
    // to compile at the visit. The views returned point at literals, so they outlive the message.
    struct Kind {
        std::string_view operator()(const StatusMessage&) const { return "status"; }
        std::string_view operator()(const LogMessage&) const { return "log"; }
        std::string_view operator()(const ScanComplete&) const { return "scan_complete"; }
        std::string_view operator()(const NameResolved&) const { return "resolved"; }
        std::string_view operator()(const ResolveFailed&) const { return "resolve_error"; }
        std::string_view operator()(const LoadProgress&) const { return "load_progress"; }
        std::string_view operator()(const StoreLoaded&) const { return "loaded"; }
        std::string_view operator()(const LoadFailed&) const { return "load_failed"; }
        std::string_view operator()(const Notification&) const { return "notification"; }
        std::string_view operator()(const HistoryPruned&) const { return "history_pruned"; }
        std::string_view operator()(const HistoryCounted&) const { return "history_counted"; }
    };
    return std::visit(Kind{}, message);
}

void UiQueue::set_wake(std::function<void()> wake) {
    std::lock_guard<std::mutex> hold(mutex_);
    wake_ = std::move(wake);
    // Lets the new function be called even if the old one had a wake-up outstanding. Messages
    // already queued do not trigger it; the next post() or wake() does.
    woken_ = false;
}

void UiQueue::post(UiMessage message) {
    std::lock_guard<std::mutex> hold(mutex_);
    messages_.push_back(std::move(message));
    _wake_once();
}

void UiQueue::wake() {
    std::lock_guard<std::mutex> hold(mutex_);
    _wake_once();
}

void UiQueue::_wake_once() {
    // Called under the lock, so that the window cannot clear the wake-up
    // while a worker is calling it.
    if (wake_ && !woken_) {
        woken_ = true;
        // Runs with mutex_ held, and the mutex is not recursive, so the function must not call
        // back into this queue; it should only arrange for a later drain.
        wake_();
    }
}

std::optional<UiMessage> UiQueue::try_take() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (messages_.empty()) {
        // Cleared under the same lock as the emptiness test, so a message posted right afterwards
        // brings a new wake-up. A reader that stops before this point leaves the flag set, and
        // later posts stay silent.
        woken_ = false;
        return std::nullopt;
    }
    UiMessage message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

}  // namespace ondrel
