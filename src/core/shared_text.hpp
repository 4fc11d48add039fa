#pragma once
// An immutable text held once per process, however many records carry it.
//
// A busy router leaves 10^6 connection records in a day, and their texts
// repeat: protocols, states, process names, classes, descriptions, peers,
// and the few times edited by hand (see TimeText). A SharedText is an
// 8-byte handle to one interned copy of its text; equal texts get the same
// handle, so comparing two handles compares two pointers.
//
// The pool behind the handles only grows, by each distinct text once. The
// records index keeps every record it was given for the whole run anyway, so
// what the pool holds is what the index would hold, minus the repeats.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace ondrel {

class SharedText {
  public:
    SharedText() noexcept = default;
    SharedText(std::string_view text) : text_(_intern(text)) {}
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(const char* text) : SharedText(std::string_view(text)) {}

    // Reading needs no lock: an interned text never moves and never changes.
    std::string_view view() const noexcept {
        return text_ == nullptr ? std::string_view() : std::string_view(text_, _size(text_));
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }

    // Null-terminated, as a std::string's.
    const char* c_str() const noexcept { return text_ == nullptr ? "" : text_; }
    const char* data() const noexcept { return c_str(); }
    std::size_t size() const noexcept { return text_ == nullptr ? 0 : _size(text_); }
    bool empty() const noexcept { return text_ == nullptr; }
    bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }

    // As std::string::compare: negative, 0 or positive by character code.
    int compare(const SharedText& other) const noexcept {
        return text_ == other.text_ ? 0 : view().compare(other.view());
    }
    int compare(std::string_view other) const noexcept { return view().compare(other); }

    // Equal texts share one copy, so the handles say whether they are equal.
    friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
        return a.text_ == b.text_;
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
    // By character code, as std::string orders.
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }

    friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

  private:
    // The interned copy of `text`: its characters, a terminating zero after
    // them and its length in the four bytes before them; nullptr for "".
    static const char* _intern(std::string_view text);
    static std::size_t _size(const char* text) noexcept {
        std::uint32_t size = 0;
        std::memcpy(&size, text - sizeof size, sizeof size);
        return size;
    }

    const char* text_ = nullptr;
};

}  // namespace ondrel

template <>
struct std::hash<ondrel::SharedText> {
    std::size_t operator()(const ondrel::SharedText& text) const noexcept {
        return std::hash<std::string_view>()(text.view());
    }
};
