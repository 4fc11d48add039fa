#pragma once
// Reading and writing UTF-8 one code point at a time, and lower-casing text.

#include <cstddef>
#include <string>
#include <string_view>

namespace ondrel {

// What starts at one byte of a text.
struct Utf8Sequence {
    // For a well-formed sequence its byte count. Otherwise the bytes that
    // belong to the broken unit: a lead byte that cannot start a sequence
    // alone, or a sequence cut short up to the first byte that breaks it.
    std::size_t length = 0;
    bool well_formed = false;
    char32_t code = 0;  // the code point, when well formed
};
// The sequence at text[i]; i must be inside the text. Overlong forms,
// surrogates and values above U+10FFFF are not well formed.
Utf8Sequence read_utf8(std::string_view text, std::size_t i);

void append_utf8(std::string& out, char32_t code);

// Appends `text` in lower case to `out`. Letters beyond ASCII are lowered too
// (with the C library's UTF-8 locale, where it exists), so that a needle typed
// in capitals finds a name written in small letters. Bytes that are not
// well-formed UTF-8 are kept as they are.
void append_lower(std::string& out, std::string_view text);
std::string lower_text(std::string_view text);

}  // namespace ondrel
