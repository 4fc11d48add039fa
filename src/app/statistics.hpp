#pragma once
// The six statistics above the connection table, counted over a list of records.

#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/records.hpp"

namespace ondrel {

// The six statistics as the cards show them: decimal text.
struct Statistics {
    std::string visible = "0";
    std::string established = "0";
    std::string unique_peers = "0";
    std::string listeners = "0";
    std::string unknown = "0";
    std::string reconnects = "0";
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
    std::unordered_set<std::string> peers_;
};

}  // namespace ondrel
