// How sizes, rates and round trips print: decimal units, one decimal from a
// kilobyte on, rounded to the nearest, and the unit that the rounding reaches.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/traffic.hpp"

namespace ondrel {
namespace {

TEST(TrafficTexts, SizesUseDecimalUnitsWithOneDecimalFromAKilobyteOn) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1.0 kB"},
        {1049, "1.0 kB"},
        {1050, "1.1 kB"},
        {999'949, "999.9 kB"},
        {999'950, "1.0 MB"},  // rounds to 1000.0 kB: the next unit
        {1'234'567, "1.2 MB"},
        {12'345'678'901, "12.3 GB"},
        {5'000'000'000'000, "5.0 TB"},
        {std::numeric_limits<std::int64_t>::max(), "9223372.0 TB"},
        {-5, "0 B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
    }
}

TEST(TrafficTexts, RatesAndRoundTrips) {
    const struct {
        double per_second;
        const char* text;
    } rates[] = {
        {0, "0 B/s"}, {0.4, "0 B/s"}, {999.6, "1.0 kB/s"}, {12'345, "12.3 kB/s"}, {-3, "0 B/s"},
    };
    for (const auto& c : rates) {
        EXPECT_EQ(rate_text(c.per_second), c.text) << c.per_second;
    }
    const struct {
        std::int64_t microseconds;
        const char* text;
    } rtts[] = {
        {0, "0.0 ms"},    {420, "0.4 ms"},   {9'940, "9.9 ms"},
        {9'950, "10 ms"}, {12'400, "12 ms"}, {1'234'567, "1235 ms"},
    };
    for (const auto& c : rtts) {
        EXPECT_EQ(rtt_text(c.microseconds), c.text) << c.microseconds;
    }
}

// Sums stop at either end of the stored range, whatever a hand-edited file
// holds, rather than wrap.
TEST(TrafficSums, StopAtTheEndsOfTheRange) {
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    const struct {
        ByteCounts counts;
        std::int64_t total;
    } cases[] = {
        {{1, 2}, 3},      {{MAX, 1}, MAX},      {{MAX - 1, MAX}, MAX},
        {{MIN, -1}, MIN}, {{-5, MIN + 2}, MIN}, {{MIN, MAX}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.counts.bytes_in) + " + " +
                     std::to_string(c.counts.bytes_out));
        EXPECT_EQ(total_bytes(c.counts), c.total);
        EXPECT_EQ(added({c.counts.bytes_in, 0}, {c.counts.bytes_out, 0}).bytes_in, c.total);
    }
    EXPECT_EQ(stored_count(std::numeric_limits<std::uint64_t>::max()), MAX);
}

}  // namespace
}  // namespace ondrel
