#pragma once
// One short hold of the store lock within a long piece of work (a compaction,
// an export): the work stops once SLICE_TIME has passed and lets the lock go,
// so that a scan cycle or a click never waits longer than that, whatever the
// size of the store.

#include <chrono>
#include <cstddef>

namespace ondrel {

class LockSlice {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds SLICE_TIME{4};

    LockSlice() : start_(Clock::now()) {}

    // Whether the slice is over after `steps` steps of work (an entry
    // copied or written, say). The clock is read every 16 steps only.
    bool over(std::size_t steps) const {
        return steps % 16 == 0 && Clock::now() - start_ >= SLICE_TIME;
    }
    Clock::time_point start() const { return start_; }

  private:
    Clock::time_point start_;
};

}  // namespace ondrel
