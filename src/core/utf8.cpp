/*
 * Decodes, encodes and lower-cases UTF-8 text. append_lower handles the leading ASCII run in one
 * pass, then walks the rest with read_utf8: a well-formed code point goes through the shared
 * locale facet and back out by append_utf8, while malformed bytes are copied unchanged. read_utf8
 * reports a length of at least 1 even for broken input, so a loop that advances by it always moves
 * on.
 */
#include "core/utf8.hpp"

#include <exception>
#include <locale>

namespace ondrel {

namespace {

// Case mapping beyond ASCII, from the C library's UTF-8 locale; nullptr where
// that locale is missing, and then only ASCII letters are lowered.
const std::ctype<wchar_t>* unicode_case() {
    // Built once, on the first call. The locale is static too, because the facet is only valid
    // while some locale still refers to it.
    static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale utf8("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(utf8);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return facet;
}

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

Utf8Sequence read_utf8(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return {1, true, lead};
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;  // no overlong forms
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return {1, false, 0};
    }
    // Counts only the bytes that fit, so that reading resumes at the byte that broke the unit: E2
    // 82 41 gives a malformed length of 2, and 41 is then read by itself as 'A'.
    std::size_t valid = 1;
    if (i + 1 < text.size() && byte(i + 1) >= low && byte(i + 1) <= high) {
        code = (code << 6) | (byte(i + 1) & 0x3F);
        valid = 2;
        while (valid < length && i + valid < text.size() && byte(i + valid) >= 0x80 &&
               byte(i + valid) <= 0xBF) {
            code = (code << 6) | (byte(i + valid) & 0x3F);
            ++valid;
        }
    }
    if (valid == length) {
        return {length, true, code};
    }
    return {valid, false, 0};
}

// U+00E9 takes the two-byte case: 0xE9 >> 6 is 3, giving C3, and the low six bits, 0x29, give A9.
// The range is not checked here, so the caller must pass a valid code point.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

void append_lower(std::string& out, std::string_view text) {
    // Nearly every text is ASCII: lower it in place, in one pass.
    const std::size_t base = out.size();
    // This may move the buffer of `out`, so `text` must not view into it.
    out.resize(base + text.size());
    char* lowered = out.data() + base;
    std::size_t ascii = 0;
    for (; ascii < text.size(); ++ascii) {
        const auto c = static_cast<unsigned char>(text[ascii]);
        if (c >= 0x80) {
            break;
        }
        // Values below 'A' wrap to huge unsigned numbers, so one comparison tests both ends: 'Z'
        // gives 25 and is lowered, '@' wraps and is kept.
        lowered[ascii] =
            static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c + ('a' - 'A') : c);
    }
    // Drops the bytes the pass did not fill. The rest is appended, since a lowered letter may take
    // a different number of bytes.
    out.resize(base + ascii);
    const std::ctype<wchar_t>* cases = unicode_case();
    for (std::size_t i = ascii; i < text.size();) {
        const Utf8Sequence sequence = read_utf8(text, i);
        if (sequence.well_formed && sequence.code < 0x80) {
            out.push_back(lower_ascii(text[i]));
        } else if (sequence.well_formed && cases != nullptr) {
            append_utf8(out,
                        static_cast<char32_t>(cases->tolower(static_cast<wchar_t>(sequence.code))));
        } else {
            out.append(text.substr(i, sequence.length));
        }
        i += sequence.length;
    }
}

std::string lower_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_lower(out, text);
    return out;
}

}  // namespace ondrel
