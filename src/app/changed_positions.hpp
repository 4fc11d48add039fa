#pragma once
// The places of an index changed since someone last looked, each once, in the
// order first changed: what lets a table follow an index of 10^6 entries in
// proportion to what changed.

#include <cstddef>
#include <utility>
#include <vector>

namespace ondrel {

class ChangedPositions {
  public:
    void mark(std::size_t position) {
        if (position >= is_marked_.size()) {
            is_marked_.resize(position + 1, false);
        }
        if (!is_marked_[position]) {
            is_marked_[position] = true;
            order_.push_back(position);
        }
    }

    // The marked positions; none is marked afterwards.
    std::vector<std::size_t> take() {
        for (std::size_t position : order_) {
            is_marked_[position] = false;
        }
        return std::exchange(order_, {});
    }

  private:
    std::vector<std::size_t> order_;
    std::vector<bool> is_marked_;
};

}  // namespace ondrel
