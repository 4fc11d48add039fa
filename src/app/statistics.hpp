#pragma once
// The six statistics above the connection table, counted over a list of records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/records.hpp"

namespace ondrel {

// The six statistics; the cards and the snapshot show them as decimal text.
struct Statistics {
    std::int64_t visible = 0;
    std::int64_t established = 0;
    std::int64_t unique_peers = 0;
    std::int64_t listeners = 0;
    std::int64_t unknown = 0;
    std::int64_t reconnects = 0;

    bool operator==(const Statistics&) const = default;
};

// The distinct texts inserted, and an open-addressing index over them: at 10^5
// records a node per address, as a node-based set allocates, costs more than
// all the rest of the counting (bench/bench_statistics.cpp measures it against
// boost::unordered_flat_set). A slot holds 32 bits of the text's hash (never 0,
// so 0 marks a free slot) and its position in `texts_`.
class DistinctTexts {
  public:
    void insert(std::string text);
    std::size_t size() const { return texts_.size(); }

  private:
    void _grow();
    std::vector<std::string> texts_;
    std::vector<std::uint64_t> slots_;
};

// Counts records one at a time, so that a caller can count while it filters.
class StatisticsCounter {
  public:
    void add(const ConnectionRecord& record);
    Statistics result() const;

  private:
    std::int64_t visible_ = 0;
    std::int64_t established_ = 0;
    std::int64_t listeners_ = 0;
    std::int64_t unknown_ = 0;
    std::int64_t reconnects_ = 0;
    DistinctTexts peers_;
};

}  // namespace ondrel
