#include "store/store.hpp"

#include <utility>

namespace ondrel {

JournalAppend::JournalAppend(JournalAppend&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)), line_(std::exchange(other.line_, {})) {}

JournalAppend& JournalAppend::operator=(JournalAppend&& other) noexcept {
    if (this != &other) {
        try {
            run();
        } catch (...) {
            // The changes are back in the store for the next write.
        }
        store_ = std::exchange(other.store_, nullptr);
        line_ = std::exchange(other.line_, {});
    }
    return *this;
}

JournalAppend::~JournalAppend() {
    try {
        run();
    } catch (...) {
        // The changes are back in the store for the next write.
    }
}

std::size_t JournalAppend::run() {
    if (!line_) {
        return 0;
    }
    PendingLine line = std::move(*line_);
    line_.reset();
    try {
        return store_->documents_.finish_commit(line);
    } catch (...) {
        std::lock_guard<std::mutex> hold(store_->lock_);
        store_->documents_.restore_changes(std::move(line.changes));
        throw;
    }
}

}  // namespace ondrel
