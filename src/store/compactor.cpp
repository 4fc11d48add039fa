#include "store/compactor.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

namespace ondrel {

namespace {

// Below this size the journal is never worth a compaction of its own.
constexpr std::uint64_t MIN_JOURNAL_BYTES = 1 << 20;
// After a failure (a full disk, say), the next attempt waits this long, and
// twice as long after every further failure, up to the longest wait.
constexpr std::chrono::seconds FIRST_RETRY_AFTER{5};
constexpr std::chrono::seconds LONGEST_RETRY_AFTER{60};

}  // namespace

Compactor::Compactor(Store& store, std::function<void(const std::string&)> report_failure,
                     std::function<void()> report_success, Clock clock)
    : store_(store),
      report_failure_(std::move(report_failure)),
      report_success_(std::move(report_success)),
      clock_(std::move(clock)),
      retry_after_(FIRST_RETRY_AFTER) {
    thread_ = std::thread([this] { _run(); });
}

Compactor::~Compactor() {
    stop();
}

void Compactor::request() {
    std::lock_guard<std::mutex> hold(mutex_);
    requested_ = true;
    wake_.notify_all();
}

void Compactor::write_missing_documents() {
    // A look at each file, so that the usual start, every file in place, is
    // over at once.
    if (!store_.documents_missing()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (writing_ || requested_) {
            return;
        }
        writing_ = true;
    }
    try {
        store_.write_missing_documents();
    } catch (...) {
        _done_writing();
        throw;
    }
    _done_writing();
}

void Compactor::_done_writing() {
    std::lock_guard<std::mutex> hold(mutex_);
    writing_ = false;
    wake_.notify_all();
}

bool Compactor::_compact() {
    const CompactionReport report = store_.compact(cancelled_);
    std::lock_guard<std::mutex> hold(mutex_);
    if (report.completed) {
        ++totals_.compactions;
        totals_.bytes += report.bytes;
        totals_.longest_hold_ms = std::max(totals_.longest_hold_ms, report.longest_hold_ms);
    }
    return report.completed;
}

bool Compactor::note_replay() {
    // A short journal costs a start-up little to replay; rewriting files ten
    // times its size to save that would not pay.
    if (store_.journal_bytes() > 0 && store_.journal_bytes() * 10 >= store_.document_bytes()) {
        request();
        return true;
    }
    return false;
}

void Compactor::note_commit() {
    if (store_.journal_bytes() >= std::max(store_.document_bytes(), MIN_JOURNAL_BYTES)) {
        request();
    }
}

void Compactor::stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        cancelled_ = true;
        wake_.notify_all();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

Compactor::Totals Compactor::totals() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return totals_;
}

bool Compactor::_due() const {
    return requested_ && (!retry_at_ || clock_() >= *retry_at_);
}

void Compactor::_run() {
    std::unique_lock<std::mutex> hold(mutex_);
    const auto ready = [this] { return stopping_ || (_due() && !writing_); };
    for (;;) {
        // No clock makes a compaction due: only a request does, and the
        // retry of one that failed.
        if (requested_ && retry_at_) {
            const auto until_retry = std::max<std::chrono::steady_clock::duration>(
                *retry_at_ - clock_(), std::chrono::steady_clock::duration::zero());
            if (!wake_.wait_for(hold, until_retry, ready)) {
                continue;
            }
        } else {
            wake_.wait(hold, ready);
        }
        if (stopping_) {
            return;
        }
        requested_ = false;
        writing_ = true;
        hold.unlock();
        bool completed = false;
        std::optional<std::string> failure;
        try {
            completed = _compact();
        } catch (const std::exception& error) {
            // A full disk, or no memory left for the copies: the journal still
            // holds every change, so the process goes on and tries again later,
            // without waiting to be asked again.
            failure = error.what();
        }
        hold.lock();
        if (failure) {
            requested_ = true;
            retry_at_ = clock_() + retry_after_;
            retry_after_ = std::min(retry_after_ * 2, LONGEST_RETRY_AFTER);
        } else if (completed) {
            retry_at_.reset();
            retry_after_ = FIRST_RETRY_AFTER;
        }
        writing_ = false;
        // Told only once the next attempt is set, so that whoever hears of it
        // sees the writer in the state that follows it.
        hold.unlock();
        if (failure) {
            report_failure_(*failure);
        } else if (completed && report_success_) {
            report_success_();
        }
        hold.lock();
    }
}

}  // namespace ondrel
