#pragma once
// Bytes a socket or a peer moved, the rate between two readings, and how the
// window prints them.

#include <cstdint>
#include <optional>
#include <string>

namespace ondrel {

// Bytes in each direction. Stored counts are JSON integers, so they stay
// within the signed 64-bit range (sums stop at its top).
struct ByteCounts {
    std::int64_t bytes_in = 0;
    std::int64_t bytes_out = 0;

    bool operator==(const ByteCounts&) const = default;
};

// Bytes per second in each direction, over the time between two readings.
struct TrafficRate {
    double in_per_second = 0;
    double out_per_second = 0;

    bool operator==(const TrafficRate&) const = default;
};

// A counter read from a socket, kept within the stored range.
std::int64_t stored_count(std::uint64_t counter);

// The sum, stopping at the top of the range rather than wrapping.
ByteCounts added(const ByteCounts& total, const ByteCounts& more);
// Both directions together, stopping at the top of the range.
std::int64_t total_bytes(const ByteCounts& counts);

// What a socket moved since the `last` reading of its counters: all it
// carried so far where there is no last reading, and, per direction, all of
// `now` where the counter went down (the key now belongs to another socket,
// whose counter began at zero).
ByteCounts moved_since(const std::optional<ByteCounts>& last, const ByteCounts& now);

// Bytes over seconds; nothing for a span that is not positive.
std::optional<TrafficRate> rate_of(const ByteCounts& moved, double seconds);

// Sizes in decimal units: whole bytes up to 999 ("0 B", "999 B"), then kB,
// MB, GB, TB with one decimal, rounded to the nearest ("1.0 kB", "1.2 MB",
// "999.9 kB"); a value that rounds up to 1000 of a unit is printed in the
// next one ("1.0 MB" for 999,950 bytes). TB is the last unit.
std::string size_text(std::int64_t bytes);
// The unit a chart of sizes counts in, after its highest value: the one
// size_text would print that value in.
struct SizeUnit {
    double bytes = 1;  // bytes per unit
    const char* name = "B";
};
SizeUnit size_unit(std::int64_t highest);

// A rate as a size per second, rounded to whole bytes: "0 B/s", "12.3 kB/s".
std::string rate_text(double bytes_per_second);
// A round trip in milliseconds: one decimal below 10 ms ("0.4 ms", "9.9 ms"),
// whole milliseconds from 10 ms on ("12 ms", "1234 ms").
std::string rtt_text(std::int64_t microseconds);

}  // namespace ondrel
