#pragma once
// A record's time in one word.
//
// Every connection record carries three times, and a scan stamps each record
// to the microsecond, so nearly every time is a new text: as strings they were
// a third of a record's memory. Nearly all of them are in the one form this
// program writes, "YYYY-MM-DDTHH:MM:SS.ffffff+00:00" (no fraction when the
// microseconds are 0), and such a text is fully given by its instant. A
// TimeText holds that instant, and only a text in any other form (a hand edit,
// another offset, no offset, no time at all) as a SharedText, so every text
// reads back exactly as it came in.

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/shared_text.hpp"

namespace ondrel {

// The longest text write_utc_iso writes.
inline constexpr std::size_t UTC_ISO_MAX_SIZE = 32;
// "YYYY-MM-DDTHH:MM:SS.ffffff+00:00" (no fraction when the microseconds are 0)
// written into `out`; its length is returned. Years outside 0000..9999 do not
// fit the format.
std::size_t write_utc_iso(std::chrono::sys_time<std::chrono::microseconds> instant,
                          char (&out)[UTC_ISO_MAX_SIZE]) noexcept;

class TimeText {
  public:
    using Instant = std::chrono::sys_time<std::chrono::microseconds>;
    // Room for the text of a time held as its instant.
    struct Buffer {
        char text[UTC_ISO_MAX_SIZE];
    };

    TimeText() noexcept = default;
    TimeText(std::string_view text);
    TimeText(const std::string& text) : TimeText(std::string_view(text)) {}
    TimeText(const char* text) : TimeText(std::string_view(text)) {}
    // The text write_utc_iso gives for `instant`.
    explicit TimeText(Instant instant);
    static TimeText now();

    bool empty() const noexcept { return word_ == 0; }
    // The instant, for a time held as one.
    bool is_instant() const noexcept { return (word_ & INSTANT_TAG) != 0; }
    std::int64_t micros_since_epoch() const noexcept {
        return static_cast<std::int64_t>(word_ & ~INSTANT_TAG);
    }

    // The text: written into `buffer` for an instant, else the shared copy.
    std::string_view view(Buffer& buffer) const noexcept;
    void append_to(std::string& out) const;
    std::string str() const;

    // As std::string::compare of the texts: negative, 0 or positive.
    int compare(const TimeText& other) const noexcept;

    // A text in the written form is always held as its instant, so two equal
    // texts are held alike.
    friend bool operator==(const TimeText& a, const TimeText& b) noexcept {
        return a.word_ == b.word_;
    }
    friend bool operator==(const TimeText& a, std::string_view b) noexcept {
        Buffer buffer;
        return a.view(buffer) == b;
    }
    friend bool operator==(const TimeText& a, const std::string& b) noexcept {
        return a == std::string_view(b);
    }
    friend bool operator==(const TimeText& a, const char* b) noexcept {
        return a == std::string_view(b);
    }
    // The byte order of the texts.
    friend std::strong_ordering operator<=>(const TimeText& a, const TimeText& b) noexcept {
        return a.compare(b) <=> 0;
    }

    friend std::ostream& operator<<(std::ostream& out, const TimeText& time);

  private:
    // An instant is kept with the top bit set; otherwise the word is a
    // SharedText, whose handle is a user-space address and has that bit clear,
    // or 0 for "".
    static constexpr std::uint64_t INSTANT_TAG = std::uint64_t{1} << 63;

    SharedText _text() const noexcept;

    std::uint64_t word_ = 0;
};

}  // namespace ondrel
