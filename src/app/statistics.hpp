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
    // The distinct peer addresses, and an open-addressing index over them: at
    // 10^5 records a node per address, as a node-based set allocates, costs
    // more than all the rest of the counting. A slot holds 32 bits of the
    // address's hash (never 0, so 0 marks a free slot) and its position in
    // `peers_`.
    void _add_peer(std::string ip);
    void _grow_peer_slots();
    std::vector<std::string> peers_;
    std::vector<std::uint64_t> peer_slots_;
};

}  // namespace ondrel
