#pragma once
// Checks shared by the fuzz targets. A failed check aborts, which libFuzzer
// reports as a crash together with the input that caused it.

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_files.hpp"
#include "core/records.hpp"

namespace ondrel::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "invariant broken: %s [%.*s]\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

inline void check(bool holds, const char* what, std::string_view detail = {}) {
    if (!holds) {
        fail(what, detail);
    }
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF. Written apart from the program's own
// conversion so that the two check each other.
inline bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length;
        char32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Boost's own parser, as a second opinion on what the program's reader accepts.
inline boost::json::value reference_parse(std::string_view text, std::error_code& ec) {
    boost::json::parse_options options;
    options.max_depth = 1000;  // the program's reader allows hand-edited nesting this deep
    return boost::json::parse(text, ec, {}, options);
}

// Every text of a record is valid UTF-8 and a pid is a process id.
inline void check_record(const ConnectionRecord& record) {
    TimeText::Buffer observed_at;
    for (std::string_view text :
         {record.proto.view(), record.local_ip.view(), record.remote_ip.view(), record.state.view(),
          record.observed_at.view(observed_at), record.classification.view(), record.action.view(),
          record.service_name.view(), record.process_description.view()}) {
        check(is_valid_utf8(text), "record text is not UTF-8", text);
    }
    if (record.process_name) {
        check(is_valid_utf8(*record.process_name), "process name is not UTF-8",
              *record.process_name);
    }
    check(!record.pid || *record.pid > 0, "a pid is positive or absent");
}

// The record's JSON form, written the program's way, reads back the same.
inline void check_record_round_trip(const ConnectionRecord& record) {
    const boost::json::value form = to_json(record);
    std::error_code ec;
    const boost::json::value back = reference_parse(to_json_text(form), ec);
    check(!ec && back == form, "record's JSON text does not read back", record_key(record));
}

}  // namespace ondrel::fuzz
