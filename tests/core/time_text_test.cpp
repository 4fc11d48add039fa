/*
 * Checks an eight-byte time value that must behave exactly like the text it was made from. Text in
 * the form format_utc_iso writes, from 1970 to the end of 9999, is held as microseconds since the
 * epoch; anything else is kept as text. One table of both kinds drives the reading back and the
 * ordering tests, so instants and kept texts are also compared with each other. The ordering
 * wanted is that of the texts, not of the moments they name.
 */
#include "core/time_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"

namespace ondrel {
namespace {

using namespace std::chrono;

struct TimeCase {
    const char* text;
    // Expected result of is_instant(). It is true only where formatting the instant again would
    // give the same bytes, so a valid time ending in "Z" is false.
    bool held_as_instant;
};

// Texts in the written form (held as their instants) and near misses that
// must come back byte for byte.
const TimeCase TIMES[] = {
    {"2024-05-01T12:00:03.417211+00:00", true},
    {"2024-05-01T12:00:03+00:00", true},
    {"2024-05-01T12:00:03.000001+00:00", true},
    {"2024-05-01T12:00:03.999999+00:00", true},
    {"2024-05-01T12:00:04+00:00", true},
    {"1970-01-01T00:00:00+00:00", true},
    {"1970-01-01T00:00:00.000001+00:00", true},
    {"9999-12-31T23:59:59.999999+00:00", true},
    {"2024-02-29T23:59:59+00:00", true},
    {"2023-12-31T23:59:59.5+00:00", false},       // a fraction shorter than six digits
    {"2024-05-01T12:00:03.000000+00:00", false},  // written without the zero fraction
    {"2024-05-01T12:00:03.4172110+00:00", false},
    {"2024-05-01T12:00:03Z", false},
    {"2024-05-01T14:00:03+02:00", false},
    {"2024-05-01T12:00:03-00:00", false},
    {"2024-05-01T12:00:03", false},
    {"2024-05-01 12:00:03+00:00", false},
    {"2024-05-01T12:00+00:00", false},
    {"2024-05-01", false},
    {"2023-02-29T12:00:00+00:00", false},  // no such day
    {"2024-05-01T24:00:00+00:00", false},
    {"2016-12-31T23:59:60+00:00", false},  // a leap second
    {"2024-13-01T12:00:00+00:00", false},
    {"1969-12-31T23:59:59.999999+00:00", false},  // before the first instant held
    {"0000-01-01T00:00:00+00:00", false},
    {"2024-05-01T12:0a:03+00:00", false},
    {"2024-05-01T12:00:03.41721a+00:00", false},
    {"2024-05-01T12:00:03+00:00 ", false},
    {" 2024-05-01T12:00:03+00:00", false},
    {"yesterday", false},
    {"\xEF\xBF\xBD", false},
    {"", false},
};

TEST(TimeText, EveryTextReadsBackExactly) {
    // 5006 characters that end like a proper time, so neither the length nor the ending may
    // mislead the parser. The table entry only points to this string, which therefore has to
    // outlive cases.
    const std::string very_long = std::string(5000, '7') + "+00:00";
    std::vector<TimeCase> cases(std::begin(TIMES), std::end(TIMES));
    cases.push_back({very_long.c_str(), false});
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        const TimeText time(text);
        EXPECT_EQ(time.is_instant(), c.held_as_instant);
        EXPECT_EQ(time.str(), text);
        EXPECT_EQ(time, text);
        EXPECT_EQ(time.empty(), text.empty());
        std::string appended = "seen ";
        time.append_to(appended);
        EXPECT_EQ(appended, "seen " + text);
        std::ostringstream printed;
        printed << time;
        EXPECT_EQ(printed.str(), text);
        // Only an instant has a microsecond count to check; "1970-01-01T00:00:00.000001+00:00",
        // for example, should give 1. The count must lead back to the same text and to an equal
        // TimeText.
        if (c.held_as_instant) {
            const sys_time<microseconds> instant{microseconds{time.micros_since_epoch()}};
            EXPECT_EQ(format_utc_iso(instant), text);
            EXPECT_EQ(TimeText(instant), time);
        }
    }
}

TEST(TimeText, InstantsGiveTheWrittenText) {
    const sys_time<microseconds> instants[] = {
        sys_days{2024y / May / 1} + 12h + 3s + 417211us,
        sys_days{2024y / May / 1} + 12h,
        sys_days{1970y / January / 1},
        sys_days{9999y / December / 31} + 23h + 59min + 59s + 999999us,
        // Outside the instants held, the text is kept instead.
        sys_days{1969y / December / 31} + 12h,
        sys_days{10000y / January / 1},
    };
    for (const auto& instant : instants) {
        const std::string written = format_utc_iso(instant);
        SCOPED_TRACE(written);
        const TimeText time(instant);
        EXPECT_EQ(time.str(), written);
        // Building from an instant and from its written text must give equal values, also for 1969
        // and the year 10000, where both keep text.
        EXPECT_EQ(time, TimeText(written));
    }
    const TimeText now = TimeText::now();
    EXPECT_TRUE(now.is_instant());
    EXPECT_TRUE(parse_iso(now.str()).has_value()) << now;
}

TEST(TimeText, OrdersAndEqualsAsItsTexts) {
    std::vector<std::string> texts;
    for (const TimeCase& c : TIMES) {
        texts.emplace_back(c.text);
    }
    // Times that tie on their seconds, or differ only in the fraction or the
    // offset, next to each other.
    texts.insert(texts.end(), {"2024-05-01T12:00:03.1+00:00", "2024-05-01T12:00:03+01:00",
                               "2024-05-01T12:00:03", "2024-05-01T12:00:02.999999+00:00",
                               "2024-05-01T12:00:03.417210+00:00", "2024-05-01T12:00:03.417211Z"});
    std::vector<TimeText> times(texts.begin(), texts.end());

    // Sorting texts and times separately and comparing the results tests the order across both
    // kinds of value. Equal entries have identical text, so an unstable sort does no harm.
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        std::vector<std::string> sorted_texts = texts;
        std::vector<TimeText> sorted_times = times;
        if (descending) {
            std::sort(sorted_texts.begin(), sorted_texts.end(), std::greater<>());
            std::sort(sorted_times.begin(), sorted_times.end(), std::greater<>());
        } else {
            std::sort(sorted_texts.begin(), sorted_texts.end());
            std::sort(sorted_times.begin(), sorted_times.end());
        }
        std::vector<std::string> read_back;
        for (const TimeText& time : sorted_times) {
            read_back.push_back(time.str());
        }
        EXPECT_EQ(read_back, sorted_texts);
    }
    // 14:00:03+02:00 and 12:00:03+00:00 name the same moment, yet the first must sort later
    // because its text does.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = 0; j < texts.size(); ++j) {
            SCOPED_TRACE(texts[i] + " / " + texts[j]);
            // Only the signs are compared below, because compare promises no particular size for
            // its result.
            const int text_order = texts[i].compare(texts[j]);
            const int time_order = times[i].compare(times[j]);
            EXPECT_EQ(time_order < 0, text_order < 0);
            EXPECT_EQ(time_order == 0, text_order == 0);
            EXPECT_EQ(times[i] == times[j], texts[i] == texts[j]);
        }
    }
}

TEST(TimeText, TakesOneWord) {
    // An instant and a reference to kept text have to share these eight bytes; a separate flag or
    // second member would fail here.
    EXPECT_EQ(sizeof(TimeText), 8u);
    EXPECT_TRUE(TimeText().empty());
    EXPECT_EQ(TimeText(), TimeText(""));
}

}  // namespace
}  // namespace ondrel
