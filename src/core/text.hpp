#pragma once
// Small text helpers shared by the readers of command output and stored values.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace ondrel {

// The ASCII white space that separates columns and surrounds numbers.
inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

inline std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

inline std::string_view trim_end(std::string_view text) {
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// ASCII letters lower-cased; every other byte stays as it is. The names this
// program compares without regard to case (processes, themes) are ASCII.
inline std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Appends the decimal digits of `value` (with its sign) to `out`.
inline void append_decimal(std::string& out, std::int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// Fills `fields` with the first fields of the line, split at runs of white
// space, and gives how many it found: fewer than fields.size() when the line
// has fewer, never more. With `rest_in_last`, the last field is the whole rest
// of the line from where that field starts, inner white space kept.
inline std::size_t split_fields(std::string_view line, std::span<std::string_view> fields,
                                bool rest_in_last = false) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (count < fields.size()) {
        while (pos < line.size() && is_blank(line[pos])) {
            ++pos;
        }
        if (pos == line.size()) {
            break;
        }
        if (rest_in_last && count == fields.size() - 1) {
            fields[count++] = line.substr(pos);
            break;
        }
        std::size_t end = pos;
        while (end < line.size() && !is_blank(line[end])) {
            ++end;
        }
        fields[count++] = line.substr(pos, end - pos);
        pos = end;
    }
    return count;
}

// The whole text read as a number in `base`: digits only, with a leading '-'
// for a signed type; no '+', no blanks, nothing after. Nothing for any other
// text and for a number out of the type's range.
template <typename Number>
std::optional<Number> read_whole_number(std::string_view text, int base = 10) {
    Number number{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, number, base);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return number;
}

}  // namespace ondrel
