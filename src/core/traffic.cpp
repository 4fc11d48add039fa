/*
 * Turns byte counters into signed totals, differences between readings, rates and short display
 * texts. Counts saturate at the ends of the 64-bit signed range instead of wrapping. What
 * moved_since returns can go to rate_of, and rate_text formats a rate through size_text, so sizes
 * and rates round alike. No function keeps state between calls.
 */
#include "core/traffic.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

namespace ondrel {

namespace {

constexpr std::int64_t COUNT_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t COUNT_MIN = std::numeric_limits<std::int64_t>::min();

// Stored counts are never negative, but a hand-edited file may say they are:
// the sum stops at either end rather than wrap.
std::int64_t saturating_sum(std::int64_t a, std::int64_t b) {
    // The limit is reduced by b before comparing, since testing a + b itself would already
    // overflow, which is undefined for signed integers.
    if (b > 0 && a > COUNT_MAX - b) {
        return COUNT_MAX;
    }
    if (b < 0 && a < COUNT_MIN - b) {
        return COUNT_MIN;
    }
    return a + b;
}

// A reading below the last one is taken as a counter that began again from zero: last 500 and now
// 620 give 120, last 500 and now 120 also give 120.
std::int64_t moved_one(const std::optional<std::int64_t>& last, std::int64_t now) {
    return last && now >= *last ? now - *last : now;
}

}  // namespace

std::int64_t stored_count(std::uint64_t counter) {
    return counter > static_cast<std::uint64_t>(COUNT_MAX) ? COUNT_MAX
                                                           : static_cast<std::int64_t>(counter);
}

ByteCounts added(const ByteCounts& total, const ByteCounts& more) {
    return {saturating_sum(total.bytes_in, more.bytes_in),
            saturating_sum(total.bytes_out, more.bytes_out)};
}

std::int64_t total_bytes(const ByteCounts& counts) {
    return saturating_sum(counts.bytes_in, counts.bytes_out);
}

ByteCounts moved_since(const std::optional<ByteCounts>& last, const ByteCounts& now) {
    if (!last) {
        return now;
    }
    return {moved_one(last->bytes_in, now.bytes_in), moved_one(last->bytes_out, now.bytes_out)};
}

std::optional<TrafficRate> rate_of(const ByteCounts& moved, double seconds) {
    // Negated so that NaN is refused along with zero and negative times.
    if (!(seconds > 0)) {
        return std::nullopt;
    }
    return TrafficRate{static_cast<double>(moved.bytes_in) / seconds,
                       static_cast<double>(moved.bytes_out) / seconds};
}

namespace {

constexpr const char* UNITS[] = {"kB", "MB", "GB", "TB"};

}  // namespace

SizeUnit size_unit(std::int64_t highest) {
    // Reading the unit off the printed text keeps both roundings in step: 999950 prints as "1.0
    // MB", so the result is 1000000 and "MB". Below 1000 no unit matches.
    const std::string text = size_text(highest);
    double bytes = 1;
    for (const char* unit : UNITS) {
        bytes *= 1000;
        if (text.ends_with(std::string(" ") + unit)) {
            return {bytes, unit};
        }
    }
    return {};
}

std::string size_text(std::int64_t bytes) {
    if (bytes < 1000) {
        return std::to_string(std::max<std::int64_t>(bytes, 0)) + " B";
    }
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    value /= 1000;
    // Tenths, rounded once, decide the unit: 999.95 kB prints as 1.0 MB.
    while (unit + 1 < std::size(UNITS) && std::round(value * 10) >= 10000) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", std::round(value * 10) / 10, UNITS[unit]);
    return text;
}

std::string rate_text(double bytes_per_second) {
    if (!(bytes_per_second > 0)) {
        return size_text(0) + "/s";
    }
    const double rounded = std::round(bytes_per_second);
    // COUNT_MAX as a double rounds up to 2^63, which no longer fits, so equality must clamp too.
    const std::int64_t bytes =
        rounded >= static_cast<double>(COUNT_MAX) ? COUNT_MAX : static_cast<std::int64_t>(rounded);
    return size_text(bytes) + "/s";
}

std::string rtt_text(std::int64_t microseconds) {
    const std::int64_t us = std::max<std::int64_t>(microseconds, 0);
    char text[32];
    // From 9950 on, tenths would round to "10.0 ms"; 9949 gives "9.9 ms" and 9950 gives "10 ms".
    if (us < 9950) {
        std::snprintf(text, sizeof text, "%.1f ms", std::round(us / 100.0) / 10);
    } else {
        std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>((us + 500) / 1000));
    }
    return text;
}

}  // namespace ondrel
