#include "store/store.hpp"

#include <string>
#include <utility>
#include <vector>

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

std::unique_lock<std::mutex> Store::_hold_after_others() {
    const std::uint64_t target = serve_before_next_.load();
    for (std::uint64_t served = served_.load(); served < target; served = served_.load()) {
        served_.wait(served);
    }
    return _hold();
}

void Store::_let_others_in(std::unique_lock<std::mutex>& hold) {
    serve_before_next_ = served_.load() + waiting_.load();
    hold.unlock();
    hold = _hold_after_others();
}

JournalAppend Store::commit_parts(StoreChanges held, double& longest_hold_ms) {
    std::unique_lock<std::mutex> hold = _hold_after_others();
    // After the parts' changes come those of writes whose lines failed.
    documents_.restore_changes(std::move(held));
    if (documents_.changes_.empty()) {
        return JournalAppend();
    }
    PendingLine line;
    line.changes = std::exchange(documents_.changes_, StoreChanges());
    // Until the line has its place in the journal, no write may change what
    // it has taken: a write's line reserved first would come before it on
    // disk, and replay would end at the older value.
    line_opening_ = true;
    // Each slice writes a piece of its own, joined once the lock is released:
    // growing one text of a hundred megabytes would copy it under the lock.
    std::vector<std::string> pieces;
    try {
        line.failures_seen = documents_._start_carrying();
        JournalLineOpener opener(line.changes, documents_.table_carriers_, line.refers_back);
        for (;;) {
            const LockSlice slice;
            std::string& piece = pieces.emplace_back();
            const bool open = opener.write(documents_, piece, &slice);
            _note_hold(slice, longest_hold_ms);
            if (open) {
                break;
            }
            _let_others_in(hold);
        }
        line.events_plan = documents_.event_carrier_.plan(line.changes.events);
        line.place = documents_.journal_.reserve();
    } catch (...) {
        documents_._forget_carried();
        line_opening_ = false;
        line_done_.notify_all();
        documents_.restore_changes(std::move(line.changes));
        throw;
    }
    line_opening_ = false;
    line_done_.notify_all();
    serve_before_next_ = served_.load() + waiting_.load();
    hold.unlock();
    std::size_t size = 0;
    for (const std::string& piece : pieces) {
        size += piece.size();
    }
    line.text.reserve(size);
    for (std::string& piece : pieces) {
        line.text += piece;
        piece = std::string();
    }
    return JournalAppend(*this, std::move(line));
}

void Store::restore_parts(StoreChanges held) {
    std::unique_lock<std::mutex> hold = _hold();
    documents_.restore_changes(std::move(held));
}

}  // namespace ondrel
