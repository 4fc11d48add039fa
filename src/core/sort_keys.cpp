/*
 * Builds one sort key per row and turns the keys into a list of row positions. Each adder numbers
 * its key with the count of keys so far, so calls must follow row order. Copied texts collect in
 * one growing buffer and their keys hold only offsets until stable_order binds views to them and
 * sorts. CellKey applies the same number-or-text rule to a single value that owns its text.
 */
#include "core/sort_keys.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace ondrel {

namespace {

// A whole decimal number with optional surrounding blanks and sign, when it
// fits in 64 bits.
bool parse_whole_number(std::string_view text, std::int64_t& value) {
    text = trim(text);
    bool negative = false;
    // At most one sign is taken, and blanks after it fail the digit check: " -7 " gives -7, while
    // "- 7" and "+" are no numbers.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    // Digits only: from_chars would take a second sign.
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    std::uint64_t magnitude = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (result.ec != std::errc()) {
        return false;
    }
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max + 1) {
            return false;
        }
        // The magnitude 2^63 has no positive int64 counterpart to negate, so the minimum is given
        // directly.
        value = magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude > max) {
            return false;
        }
        value = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

}  // namespace

PackedText PackedText::of(std::string_view text) {
    PackedText packed;
    packed.pack(text);
    packed.text = text;
    return packed;
}

void PackedText::pack(std::string_view value) {
    const std::size_t count = std::min(value.size(), WORDS * 8);
    for (std::size_t i = 0; i < count; ++i) {
        // The first byte lands in the top bits, so "ab" makes the first word 0x6162000000000000.
        // Bytes are OR-ed in, which needs words that are still zero.
        words[i / 8] |= std::uint64_t{static_cast<unsigned char>(value[i])} << (56 - 8 * (i % 8));
    }
}

int PackedText::compare(const PackedText& other) const {
    for (std::size_t i = 0; i < WORDS; ++i) {
        if (words[i] != other.words[i]) {
            return words[i] < other.words[i] ? -1 : 1;
        }
    }
    // Equal words don't prove equal texts: "a" and "a" followed by a zero byte pack alike, as do
    // texts that differ only after byte 24.
    return text.compare(other.text);
}

SortKeys::SortKeys(std::size_t rows) {
    keys_.reserve(rows);
}

void SortKeys::add_number(std::int64_t number) {
    Key key{};
    // Flipping the sign bit maps -1 to 0x7FFFFFFFFFFFFFFF and 0 to 0x8000000000000000, so unsigned
    // compares put -1 first.
    key.packed.words[0] = static_cast<std::uint64_t>(number) ^ (std::uint64_t{1} << 63);
    key.row = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back(key);
}

void SortKeys::add_text(std::string_view text) {
    Key key{};
    key.packed = PackedText::of(text);
    key.row = static_cast<std::uint32_t>(keys_.size());
    key.is_text = true;
    keys_.push_back(key);
}

void SortKeys::add_cell(std::string_view cell) {
    std::int64_t number = 0;
    if (parse_whole_number(cell, number)) {
        add_number(number);
    } else {
        // An empty or blank cell ends up here too, and so sorts after the numbers.
        add_lowered_text(cell);
    }
}

void SortKeys::add_lowered_text(std::string_view text) {
    _add_copy(text, true);
}

void SortKeys::add_bytes(std::string_view bytes) {
    _add_copy(bytes, false);
}

void SortKeys::_add_copy(std::string_view text, bool lower) {
    if (copies_.empty()) {
        // A starting guess of 24 bytes per row; longer texts make the buffer grow and move.
        copies_.reserve(keys_.capacity() * 24);
    }
    const std::size_t start = copies_.size();
    if (lower) {
        append_lower(copies_, text);
    } else {
        copies_ += text;
    }
    Key key{};
    key.packed.pack(std::string_view(copies_).substr(start));
    // Only the place: the buffer may still move. The view is set when the
    // order is taken.
    key.start = static_cast<std::uint32_t>(start);
    // Measured in the buffer rather than taken from the input, so it holds even if lower-casing
    // changes the byte count.
    key.length = static_cast<std::uint32_t>(copies_.size() - start);
    key.row = static_cast<std::uint32_t>(keys_.size());
    key.is_text = true;
    key.copied = true;
    keys_.push_back(key);
}

std::vector<std::size_t> SortKeys::stable_order(bool descending) {
    for (Key& key : keys_) {
        if (key.copied) {
            key.packed.text = std::string_view(copies_).substr(key.start, key.length);
        }
    }
    // Ties are broken by the row's position, which makes an in-place sort
    // stable without the buffer a merge sort takes.
    if (descending) {
        // Only the key order is reversed, not the row tie-break: keys 5, 7, 5 give rows 1, 0, 2.
        std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) {
            const int order = compare(a, b);
            return order > 0 || (order == 0 && a.row < b.row);
        });
    } else {
        std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) {
            const int order = compare(a, b);
            return order < 0 || (order == 0 && a.row < b.row);
        });
    }
    std::vector<std::size_t> order;
    order.reserve(keys_.size());
    for (const Key& key : keys_) {
        // Each entry is the old position of the row that belongs at that place, as permute
        // expects.
        order.push_back(key.row);
    }
    return order;
}

CellKey CellKey::of_number(std::int64_t number) {
    CellKey key;
    key.number_ = number;
    return key;
}

CellKey CellKey::of_cell(std::string_view cell) {
    CellKey key;
    // A failed parse leaves number_ at 0, since the value is written only on success.
    if (!parse_whole_number(cell, key.number_)) {
        key.is_text_ = true;
        key.text_ = lower_text(cell);
    }
    return key;
}

CellKey CellKey::of_bytes(std::string_view bytes) {
    CellKey key;
    key.is_text_ = true;
    key.text_ = std::string(bytes);
    return key;
}

int compare(const CellKey& a, const CellKey& b) {
    if (a.is_text_ != b.is_text_) {
        return a.is_text_ ? 1 : -1;
    }
    if (a.is_text_) {
        const int order = a.text_.compare(b.text_);
        return order < 0 ? -1 : order > 0 ? 1 : 0;
    }
    // Compared rather than subtracted, as a difference of two int64 values can overflow.
    return a.number_ < b.number_ ? -1 : a.number_ > b.number_ ? 1 : 0;
}

int SortKeys::compare(const Key& a, const Key& b) {
    if (a.is_text != b.is_text) {
        return a.is_text ? 1 : -1;
    }
    // Two numbers work here as well: their other words are zero and their texts empty, so the
    // first word decides.
    return a.packed.compare(b.packed);
}

}  // namespace ondrel
