#include "app/ui_queue.hpp"

namespace ondrel {

void UiQueue::post(UiMessage message) {
    std::lock_guard<std::mutex> hold(mutex_);
    messages_.push_back(std::move(message));
}

std::optional<UiMessage> UiQueue::try_take() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (messages_.empty()) {
        return std::nullopt;
    }
    UiMessage message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

}  // namespace ondrel
