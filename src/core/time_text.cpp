#include "core/time_text.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <ostream>
#include <type_traits>

namespace ondrel {

static_assert(sizeof(SharedText) == sizeof(std::uint64_t) &&
              std::is_trivially_copyable_v<SharedText>);

namespace {

using namespace std::chrono;

// "00" to "99", one after the other.
constexpr std::array<char, 200> DIGIT_PAIRS = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Instants held as such: four-digit years from the epoch on, so that the
// microseconds are never negative and always fit below the tag bit.
constexpr sys_days FIRST_DAY = sys_days{year{1970} / January / 1};
constexpr sys_days END_DAY = sys_days{year{10000} / January / 1};

bool in_range(TimeText::Instant instant) {
    return instant >= FIRST_DAY && instant < END_DAY;
}

bool read_fixed_digits(std::string_view text, std::size_t pos, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// The instant of a text in the written form: read in that layout, and taken
// only if writing the instant gives the same text back.
std::optional<TimeText::Instant> written_instant(std::string_view text) {
    constexpr std::size_t WHOLE_SECONDS = 25;  // "YYYY-MM-DDTHH:MM:SS+00:00"
    if (text.size() != WHOLE_SECONDS && text.size() != UTC_ISO_MAX_SIZE) {
        return std::nullopt;
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, micros = 0;
    if (!read_fixed_digits(text, 0, 4, y) || !read_fixed_digits(text, 5, 2, mo) ||
        !read_fixed_digits(text, 8, 2, d) || !read_fixed_digits(text, 11, 2, h) ||
        !read_fixed_digits(text, 14, 2, mi) || !read_fixed_digits(text, 17, 2, s) ||
        (text.size() == UTC_ISO_MAX_SIZE && !read_fixed_digits(text, 20, 6, micros))) {
        return std::nullopt;
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    if (!date.ok() || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    const TimeText::Instant instant =
        sys_days{date} + hours{h} + minutes{mi} + seconds{s} + microseconds{micros};
    if (!in_range(instant)) {
        return std::nullopt;
    }
    char written[UTC_ISO_MAX_SIZE];
    if (std::string_view(written, write_utc_iso(instant, written)) != text) {
        return std::nullopt;
    }
    return instant;
}

}  // namespace

std::size_t write_utc_iso(std::chrono::sys_time<std::chrono::microseconds> instant,
                          char (&out)[UTC_ISO_MAX_SIZE]) noexcept {
    using namespace std::chrono;
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const auto in_day = static_cast<std::uint64_t>((instant - day).count());
    const auto second_of_day = static_cast<unsigned>(in_day / 1'000'000);
    const auto micros = static_cast<unsigned>(in_day % 1'000'000);
    const unsigned year_digits = static_cast<unsigned>(static_cast<int>(date.year())) % 10'000;

    // Written two digits at a time from a table: every record a scan builds,
    // and every cell and document that shows one, writes one of these.
    auto put = [&out](std::size_t at, unsigned below_100) {
        std::memcpy(out + at, DIGIT_PAIRS.data() + 2 * below_100, 2);
    };
    put(0, year_digits / 100);
    put(2, year_digits % 100);
    out[4] = '-';
    put(5, static_cast<unsigned>(date.month()));
    out[7] = '-';
    put(8, static_cast<unsigned>(date.day()));
    out[10] = 'T';
    put(11, second_of_day / 3600);
    out[13] = ':';
    put(14, second_of_day / 60 % 60);
    out[16] = ':';
    put(17, second_of_day % 60);
    std::size_t length = 19;
    if (micros != 0) {
        out[19] = '.';
        put(20, micros / 10'000);
        put(22, micros / 100 % 100);
        put(24, micros % 100);
        length = 26;
    }
    std::memcpy(out + length, "+00:00", 6);
    return length + 6;
}

TimeText::TimeText(std::string_view text) {
    if (const std::optional<Instant> instant = written_instant(text)) {
        word_ = INSTANT_TAG | static_cast<std::uint64_t>(instant->time_since_epoch().count());
    } else {
        word_ = std::bit_cast<std::uint64_t>(SharedText(text));
    }
}

TimeText::TimeText(Instant instant) {
    if (in_range(instant)) {
        word_ = INSTANT_TAG | static_cast<std::uint64_t>(instant.time_since_epoch().count());
    } else {
        // Outside four-digit years the written text is kept as it is.
        char written[UTC_ISO_MAX_SIZE];
        word_ = std::bit_cast<std::uint64_t>(
            SharedText(std::string_view(written, write_utc_iso(instant, written))));
    }
}

TimeText TimeText::now() {
    return TimeText(floor<microseconds>(system_clock::now()));
}

SharedText TimeText::_text() const noexcept {
    return std::bit_cast<SharedText>(word_);
}

std::string_view TimeText::view(Buffer& buffer) const noexcept {
    if (!is_instant()) {
        return _text().view();
    }
    const Instant instant{microseconds{micros_since_epoch()}};
    return {buffer.text, write_utc_iso(instant, buffer.text)};
}

void TimeText::append_to(std::string& out) const {
    Buffer buffer;
    out += view(buffer);
}

std::string TimeText::str() const {
    Buffer buffer;
    return std::string(view(buffer));
}

// Two written times order as their instants: the texts are laid out alike
// with fixed-width fields, most significant first, and within one second the
// text without a fraction (microseconds 0) comes first, as '+' sorts before
// '.'.
int TimeText::compare(const TimeText& other) const noexcept {
    if (word_ == other.word_) {
        return 0;
    }
    if (is_instant() && other.is_instant()) {
        return micros_since_epoch() < other.micros_since_epoch() ? -1 : 1;
    }
    Buffer mine;
    Buffer theirs;
    return view(mine).compare(other.view(theirs));
}

std::ostream& operator<<(std::ostream& out, const TimeText& time) {
    TimeText::Buffer buffer;
    return out << time.view(buffer);
}

}  // namespace ondrel
