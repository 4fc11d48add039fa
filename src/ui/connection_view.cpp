#include "ui/connection_view.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <unordered_set>
#include <utility>

namespace ondrel {

namespace {

void append_int(std::string& out, std::int64_t value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void append_two_digits(std::string& out, std::int64_t value) {
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

// Case mapping beyond ASCII, from the C library's UTF-8 locale; nullptr where
// that locale is missing, and then only ASCII letters are lowered.
const std::ctype<wchar_t>* unicode_case() {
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

// Length of the UTF-8 sequence at text[i] and its code point, or 0 when the
// bytes there are not a well-formed sequence.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& code) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else if (lead >= 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        code = lead & 0x1F;
    } else {
        return 0;
    }
    if (lead >= 0xF5 || i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    return length;
}

void encode_utf8(std::string& out, char32_t code) {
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

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A whole decimal number with optional surrounding blanks and sign, when it
// fits in 64 bits.
bool parse_whole_number(std::string_view text, std::int64_t& value) {
    text = trimmed(text);
    bool negative = false;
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

// Sort keys laid out for speed at 10^5 rows. A key holds the first 24 bytes
// of its text packed into three big-endian words (a number goes into the
// first word, mapped so that unsigned order is signed order), and a view of
// the whole text for the few keys that tie on those bytes. A timestamp or an
// address differs from the others within its first 24 bytes, so nearly every
// comparison is a few integer compares on one contiguous array, and each text
// is read once, when its key is made. The order is exactly that of SortKey:
// every number before every text, numbers by value, texts by bytes (which is
// character code order for UTF-8).
constexpr std::size_t PACKED_WORDS = 3;

class SortKeys {
  public:
    explicit SortKeys(std::size_t rows) { keys_.reserve(rows); }

    void add_number(std::int64_t number) {
        Key key{};
        key.words[0] = static_cast<std::uint64_t>(number) ^ (std::uint64_t{1} << 63);
        key.row = static_cast<std::uint32_t>(keys_.size());
        keys_.push_back(key);
    }
    // `text` must stay in place until the order is taken.
    void add_text(std::string_view text) {
        Key key{};
        _pack(key, text);
        key.text = text;
        key.row = static_cast<std::uint32_t>(keys_.size());
        key.is_text = true;
        keys_.push_back(key);
    }
    // Keeps a lower-cased copy of `text`; the key views it once all are kept.
    void add_lowered_text(std::string_view text) {
        if (lowered_.empty()) {
            lowered_.reserve(keys_.capacity() * 24);
        }
        const std::size_t start = lowered_.size();
        append_lower(lowered_, text);
        Key key{};
        _pack(key, std::string_view(lowered_).substr(start));
        // Only the place: the buffer may still move.
        key.text = std::string_view(nullptr, 0);
        key.start = static_cast<std::uint32_t>(start);
        key.length = static_cast<std::uint32_t>(lowered_.size() - start);
        key.row = static_cast<std::uint32_t>(keys_.size());
        key.is_text = true;
        key.lowered = true;
        keys_.push_back(key);
    }

    // Row positions in key order; rows with equal keys keep their order.
    std::vector<std::size_t> stable_order(bool descending) {
        for (Key& key : keys_) {
            if (key.lowered) {
                key.text = std::string_view(lowered_).substr(key.start, key.length);
            }
        }
        // Ties are broken by the row's position, which makes an in-place sort
        // stable without the buffer a merge sort takes.
        if (descending) {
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
            order.push_back(key.row);
        }
        return order;
    }

  private:
    struct Key {
        std::uint64_t words[PACKED_WORDS];
        std::string_view text;
        std::uint32_t start;
        std::uint32_t length;
        std::uint32_t row;
        bool is_text;
        bool lowered;

        // Negative, zero or positive as a sorts before, with or after b.
        friend int compare(const Key& a, const Key& b) {
            if (a.is_text != b.is_text) {
                return a.is_text ? 1 : -1;
            }
            for (std::size_t i = 0; i < PACKED_WORDS; ++i) {
                if (a.words[i] != b.words[i]) {
                    return a.words[i] < b.words[i] ? -1 : 1;
                }
            }
            return a.text.compare(b.text);
        }
    };

    static void _pack(Key& key, std::string_view text) {
        const std::size_t packed = std::min(text.size(), PACKED_WORDS * 8);
        for (std::size_t i = 0; i < packed; ++i) {
            key.words[i / 8] |= std::uint64_t{static_cast<unsigned char>(text[i])}
                                << (56 - 8 * (i % 8));
        }
    }

    std::vector<Key> keys_;
    std::string lowered_;
};

// Puts `rows` in the given order of their positions.
void permute(std::vector<RecordPtr>& rows, const std::vector<std::size_t>& order) {
    std::vector<RecordPtr> ordered;
    ordered.reserve(rows.size());
    for (std::size_t position : order) {
        ordered.push_back(std::move(rows[position]));
    }
    rows = std::move(ordered);
}

}  // namespace

void append_human_duration(std::string& out, std::int64_t seconds) {
    if (seconds < 0) {
        seconds = 0;
    }
    const std::int64_t days = seconds / 86400;
    const std::int64_t hours = seconds % 86400 / 3600;
    const std::int64_t minutes = seconds % 3600 / 60;
    const std::int64_t secs = seconds % 60;
    // The three largest units from the first that is not zero (seconds at
    // the least): the first number as it is, the others in two digits.
    const std::pair<std::int64_t, char> units[] = {
        {days, 'd'}, {hours, 'h'}, {minutes, 'm'}, {secs, 's'}};
    std::size_t first = 0;
    while (first < 3 && units[first].first == 0) {
        ++first;
    }
    const std::size_t end = std::min<std::size_t>(first + 3, 4);
    for (std::size_t i = first; i < end; ++i) {
        if (i == first) {
            append_int(out, units[i].first);
        } else {
            out += ' ';
            append_two_digits(out, units[i].first);
        }
        out += units[i].second;
    }
}

std::string human_duration(double seconds) {
    // NaN and values beyond the integer range would make the conversion
    // undefined; NaN counts as no time at all, huge values are clamped.
    std::int64_t whole = 0;
    if (seconds >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else if (seconds > 0) {
        whole = static_cast<std::int64_t>(std::trunc(seconds));
    }
    std::string out;
    append_human_duration(out, whole);
    return out;
}

void append_connection_cell(std::string& out, const ConnectionRecord& record,
                            ConnectionColumn column) {
    switch (column) {
        case ConnectionColumn::proto:
            out += record.proto;
            break;
        case ConnectionColumn::local:
            out += record.local_ip;
            out += ':';
            append_int(out, record.local_port);
            break;
        case ConnectionColumn::remote:
            out += record.remote_ip;
            out += ':';
            append_int(out, record.remote_port);
            break;
        case ConnectionColumn::name:
            out += record.resolved_name;
            break;
        case ConnectionColumn::state:
            out += record.state;
            break;
        case ConnectionColumn::pid:
            if (record.pid) {
                append_int(out, *record.pid);
            }
            break;
        case ConnectionColumn::process:
            if (record.process_name) {
                out += *record.process_name;
            }
            break;
        case ConnectionColumn::service:
            out += record.service_name;
            break;
        case ConnectionColumn::classification:
            out += record.classification;
            break;
        case ConnectionColumn::duration:
            append_human_duration(out, record.duration_seconds);
            break;
        case ConnectionColumn::reconnects:
            append_int(out, record.reconnect_count);
            break;
        case ConnectionColumn::action:
            out += record.action;
            break;
        case ConnectionColumn::seen:
            out += record.last_seen.empty() ? record.observed_at : record.last_seen;
            break;
    }
}

void append_lower(std::string& out, std::string_view text) {
    // Nearly every text is ASCII: lower it in place, in one pass.
    const std::size_t base = out.size();
    out.resize(base + text.size());
    char* lowered = out.data() + base;
    std::size_t ascii = 0;
    for (; ascii < text.size(); ++ascii) {
        const auto c = static_cast<unsigned char>(text[ascii]);
        if (c >= 0x80) {
            break;
        }
        lowered[ascii] =
            static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c + ('a' - 'A') : c);
    }
    out.resize(base + ascii);
    for (std::size_t i = ascii; i < text.size();) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            ++i;
            continue;
        }
        char32_t code = 0;
        const std::size_t length = decode_utf8(text, i, code);
        const std::ctype<wchar_t>* cases = unicode_case();
        if (length == 0 || cases == nullptr) {
            out.push_back(c);
            ++i;
            continue;
        }
        encode_utf8(out, static_cast<char32_t>(cases->tolower(static_cast<wchar_t>(code))));
        i += length;
    }
}

std::string lower_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_lower(out, text);
    return out;
}

std::string_view process_key(const ConnectionRecord& record) {
    if (!record.process_name || record.process_name->empty()) {
        return "unknown";
    }
    return *record.process_name;
}

ConnectionFilter make_filter(std::string_view text, std::string_view state,
                             std::string_view process, std::string_view classification) {
    return ConnectionFilter{lower_text(trimmed(text)), std::string(state), std::string(process),
                            std::string(classification)};
}

void append_search_text(std::string& out, const ConnectionRecord& record) {
    append_lower(out, record.local_ip);
    out += ' ';
    append_int(out, record.local_port);
    out += ' ';
    append_lower(out, record.remote_ip);
    out += ' ';
    append_int(out, record.remote_port);
    out += ' ';
    append_lower(out, record.resolved_name);
    out += ' ';
    append_lower(out, process_key(record));
    out += ' ';
    append_lower(out, record.process_description);
    out += ' ';
    append_lower(out, record.service_name);
    out += ' ';
    append_lower(out, record.state);
    out += ' ';
    append_lower(out, record.classification);
    out += ' ';
    append_lower(out, record.action);
}

bool record_matches(const ConnectionFilter& filter, const ConnectionRecord& record,
                    std::string& scratch) {
    if (filter.state != ALL_STATES && filter.state != record.state) {
        return false;
    }
    if (filter.process != ALL_PROCESSES && filter.process != process_key(record)) {
        return false;
    }
    if (filter.classification != ALL_CLASSES && filter.classification != record.classification) {
        return false;
    }
    if (filter.needle.empty()) {
        return true;
    }
    scratch.clear();
    append_search_text(scratch, record);
    return scratch.find(filter.needle) != std::string::npos;
}

std::vector<RecordPtr> filter_records(const RecordsIndex& index, const ConnectionFilter& filter) {
    std::vector<RecordPtr> kept;
    kept.reserve(index.size());
    std::string scratch;
    for (const RecordsIndex::Entry& entry : index.entries()) {
        if (record_matches(filter, *entry.second, scratch)) {
            kept.push_back(entry.second);
        }
    }
    return kept;
}

void order_newest_first(std::vector<RecordPtr>& records) {
    SortKeys keys(records.size());
    for (const RecordPtr& record : records) {
        keys.add_text(record->observed_at);
    }
    permute(records, keys.stable_order(true));
}

FilterValues filter_values(const RecordsIndex& index) {
    std::unordered_set<std::string_view> states;
    std::unordered_set<std::string_view> processes;
    std::unordered_set<std::string_view> classifications;
    for (const RecordsIndex::Entry& entry : index.entries()) {
        const ConnectionRecord& record = *entry.second;
        if (!record.state.empty()) {
            states.insert(record.state);
        }
        processes.insert(process_key(record));
        if (!record.classification.empty()) {
            classifications.insert(record.classification);
        }
    }
    auto sorted = [](const std::unordered_set<std::string_view>& values) {
        std::vector<std::string> list(values.begin(), values.end());
        std::sort(list.begin(), list.end());
        return list;
    };
    return FilterValues{sorted(states), sorted(processes), sorted(classifications)};
}

SortKey sort_key_of(std::string_view text) {
    std::int64_t number = 0;
    if (parse_whole_number(text, number)) {
        return number;
    }
    return lower_text(text);
}

std::vector<std::size_t> sorted_order(const std::vector<RecordPtr>& rows, ConnectionColumn column,
                                      bool descending) {
    SortKeys keys(rows.size());
    std::string cell;
    for (const RecordPtr& row : rows) {
        cell.clear();
        append_connection_cell(cell, *row, column);
        // The same reading as sort_key_of, without a string per row.
        std::int64_t number = 0;
        if (parse_whole_number(cell, number)) {
            keys.add_number(number);
        } else {
            keys.add_lowered_text(cell);
        }
    }
    return keys.stable_order(descending);
}

}  // namespace ondrel
