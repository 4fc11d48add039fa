#pragma once
// The six statistics above the connection table, kept as running counts over
// the rows it shows: a row added or removed costs the same at 10 rows as at 10^6.

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <string>

#include "core/records.hpp"

namespace ondrel {

// The six statistics the cards show.
struct Statistics {
    std::int64_t visible = 0;
    std::int64_t established = 0;
    std::int64_t unique_peers = 0;
    std::int64_t listeners = 0;
    std::int64_t unknown = 0;
    std::int64_t reconnects = 0;

    bool operator==(const Statistics&) const = default;
};

class RunningStatistics {
  public:
    void add(const ConnectionRecord& record);
    // Takes back a record added before.
    void remove(const ConnectionRecord& record);
    // Adds every record `other` counts.
    void merge(const RunningStatistics& other);
    const Statistics& figures() const { return figures_; }

  private:
    void _count(const ConnectionRecord& record, std::int64_t step);

    Statistics figures_;
    // How many counted records have each peer address.
    boost::unordered_flat_map<std::string, std::int64_t> peers_;
};

}  // namespace ondrel
