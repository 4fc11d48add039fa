#pragma once
// How a load of the store is followed and stopped while it runs on a worker:
// the bytes read so far against the bytes there are to read, a hook told of
// each step (a file, a journal line), and the stop token asked after it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/json_files.hpp"

namespace ondrel {

// Thrown out of a load that was asked to stop. The store it was building is
// dropped, and no file has been changed.
struct LoadStopped : std::exception {
    const char* what() const noexcept override { return "loading was stopped"; }
};

struct LoadControl {
    std::stop_token stop;
    // Called on the loading thread after each step, with `file_ended` at the
    // end of a file; may be empty.
    std::function<void(const LoadControl&, bool file_ended)> on_step;
    std::atomic<std::uint64_t> done = 0;
    std::atomic<std::uint64_t> total = 0;

    // Counts `bytes` as read and tells on_step; then throws LoadStopped when
    // a stop has been asked for.
    void step(std::uint64_t bytes, bool file_ended);
    // Throws LoadStopped when a stop has been asked for.
    void check_stop() const;
};

// The steps of a file read on a thread of its own, handed over to the
// loading thread, which tells them in the order of the files: a load counts
// the same steps in the same order however its reads overlap.
class RelayedSteps {
  public:
    // On the reading thread: a read of `bytes`, or the end of the file.
    void read(std::uint64_t bytes, bool file_ended);
    // On the reading thread, last, however the read ended.
    void finish();
    // On the loading thread: tells `control` each step as it comes, until
    // finish(); throws LoadStopped as LoadControl::step does.
    void relay(LoadControl& control);

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<std::uint64_t, bool>> steps_;
    bool finished_ = false;
};

// The bytes a load of the store reads: the seven documents, the event and
// activity files and the journal's files, as they are now.
std::uint64_t bytes_to_load(const DataPaths& paths);

}  // namespace ondrel
