#pragma once
// The store's writer thread: it compacts the journal into the documents in
// the background, so that no scan cycle and no user waits for a whole-file
// write. A compaction runs when the journal has grown as large as the
// documents (so the bytes written stay a small multiple of the bytes changed),
// after a start-up that replayed a journal longer than a tenth of them, and
// when asked; never on a timer, since a rewrite of a month's files costs
// gigabytes. Closing writes the files whole (Store::persist_all). After a
// failure it tries again, sooner at first: a disk that had no room a moment
// ago may have some now.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "store/store.hpp"

namespace ondrel {

class Compactor {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `report_failure` is told, on the writer thread, why a compaction failed,
    // and `report_success` that one completed. `clock` times the retries
    // after a failure.
    Compactor(
        Store& store, std::function<void(const std::string&)> report_failure,
        std::function<void()> report_success = {},
        Clock clock = [] { return std::chrono::steady_clock::now(); });
    ~Compactor();
    Compactor(const Compactor&) = delete;
    Compactor& operator=(const Compactor&) = delete;

    void request();
    // Writes the documents whose files are missing (a first start, or a file
    // deleted), on the calling thread. Never waits for a compaction, so that
    // the window can call it: while one runs or is due, it writes every
    // document itself and this leaves them to it. Throws std::system_error
    // when a file cannot be written.
    void write_missing_documents();
    // After a commit: asks for a compaction once the journal is as large as
    // the documents.
    void note_commit();
    // After the start-up's replay: asks for a compaction when the journal is
    // longer than a tenth of the documents (or they are missing). Gives
    // whether it asked.
    bool note_replay();
    // Cancels a compaction in progress, which leaves every file as it was,
    // and ends the writer thread.
    void stop();

    struct Totals {
        std::uint64_t compactions = 0;
        std::uint64_t bytes = 0;
        double longest_hold_ms = 0;
    };
    Totals totals() const;

  private:
    Store& store_;
    std::function<void(const std::string&)> report_failure_;
    std::function<void()> report_success_;
    Clock clock_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    // Set while the documents are being written, by a compaction or by
    // write_missing_documents: two writers would share the temporary files.
    bool writing_ = false;
    bool stopping_ = false;
    std::atomic<bool> cancelled_{false};
    // After a failure: when the next attempt may start, and how long the
    // wait after another failure will be.
    std::optional<std::chrono::steady_clock::time_point> retry_at_;
    std::chrono::seconds retry_after_;
    Totals totals_;
    std::thread thread_;

    void _run();
    // Gives whether the compaction completed.
    bool _compact();
    // Ends what writing_ began.
    void _done_writing();
    // Asked for, and not too soon after a failure. Caller holds mutex_.
    bool _due() const;
};

}  // namespace ondrel
