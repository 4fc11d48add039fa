/*
 * Converts connection and peer records to their JSON form, reads stored peer entries back, and
 * holds the text rules that go with them: record keys, ISO times, lenient integers and UTF-8
 * repair. Writing keeps a fixed member order, which the reading side uses as a shortcut when it
 * indexes an entry. Reading is lenient: the members found go through helpers that give a default
 * or a converted value instead of failing. The record key is built and taken apart here, so a
 * change to its layout has to be made on both sides. No state is kept between calls.
 */
#include "core/records.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/lenient_json.hpp"
#include "core/peer_action.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace ondrel {

namespace json = boost::json;

namespace {

json::value optional_int(const std::optional<std::int64_t>& value) {
    return value ? json::value(*value) : json::value(nullptr);
}

json::value optional_text(const std::optional<SharedText>& value) {
    return value ? json::value(value->view()) : json::value(nullptr);
}

// Order and duplicates are kept, and an empty vector gives [], not null.
template <typename T>
json::array to_array(const std::vector<T>& items) {
    json::array array;
    array.reserve(items.size());
    for (const auto& item : items) {
        array.emplace_back(item);
    }
    return array;
}

// Reads exactly `count` digits at `pos`, advancing it.
bool read_digits(std::string_view text, std::size_t& pos, int count, int& out) {
    // Both `pos` and `out` stay untouched until the last digit has passed, so a failed call leaves
    // them as they were. With count 4, "2024" gives 2024 and moves `pos` by 4, while "202" fails
    // here.
    if (pos + count > text.size()) {
        return false;
    }
    int value = 0;
    for (int i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (!is_digit(c)) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    pos += count;
    out = value;
    return true;
}

// Steps over `expected` when it stands at `pos`. Otherwise, and also at the end of the text, `pos`
// stays, which lets parse_iso try one separator after another.
bool take(std::string_view text, std::size_t& pos, char expected) {
    if (pos < text.size() && text[pos] == expected) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

json::object to_json(const ConnectionRecord& r) {
    json::object o;
    // Room for the members emplaced below, so that the object need not grow while it is filled.
    o.reserve(21);
    o.emplace("proto", r.proto.view());
    o.emplace("recv_q", r.recv_q);
    o.emplace("send_q", r.send_q);
    o.emplace("local_ip", r.local_ip.view());
    o.emplace("local_port", r.local_port);
    o.emplace("remote_ip", r.remote_ip.view());
    o.emplace("remote_port", r.remote_port);
    o.emplace("state", r.state.view());
    o.emplace("pid", optional_int(r.pid));
    o.emplace("process_name", optional_text(r.process_name));
    // One buffer serves all three times: emplace copies the text into the object before the next
    // view call may overwrite it.
    TimeText::Buffer buffer;
    o.emplace("observed_at", r.observed_at.view(buffer));
    o.emplace("classification", r.classification.view());
    o.emplace("action", r.action.view());
    o.emplace("note", r.note.view());
    o.emplace("first_seen", r.first_seen.view(buffer));
    o.emplace("last_seen", r.last_seen.view(buffer));
    o.emplace("duration_seconds", r.duration_seconds);
    o.emplace("reconnect_count", r.reconnect_count);
    o.emplace("service_name", r.service_name.view());
    o.emplace("process_description", r.process_description.view());
    o.emplace("resolved_name", r.resolved_name.view());
    return o;
}

json::object to_json(const PeerRecord& p) {
    json::object o;
    o.reserve(PEER_FIELD_COUNT);
    // Taking the name from the field keeps the written keys equal to those PeerFields looks for.
    // Members are appended, so the order of the put calls is the order in the file; it must stay
    // the order of PeerField for the quick match in PeerFields to hit.
    auto put = [&o](PeerField field, json::value value) {
        o.emplace(peer_field_name(field), std::move(value));
    };
    put(PeerField::ip, json::value(p.ip));
    put(PeerField::first_seen, json::value(p.first_seen));
    put(PeerField::last_seen, json::value(p.last_seen));
    put(PeerField::states, to_array(p.states));
    put(PeerField::local_ports, to_array(p.local_ports));
    put(PeerField::remote_ports, to_array(p.remote_ports));
    put(PeerField::processes, to_array(p.processes));
    put(PeerField::classifications, to_array(p.classifications));
    put(PeerField::hit_count, p.hit_count);
    put(PeerField::reconnect_count, p.reconnect_count);
    put(PeerField::action, json::value(p.action));
    put(PeerField::blocked, p.blocked);
    put(PeerField::resolved_name, json::value(p.resolved_name));
    put(PeerField::notes, json::value(p.notes));
    // Counts of 0 are written too, so a peer with traffic counted stays distinct from one without
    // when it is read back.
    if (p.traffic) {
        put(PeerField::bytes_in, p.traffic->bytes_in);
        put(PeerField::bytes_out, p.traffic->bytes_out);
    }
    return o;
}

// Keeps pointers into `entry`, so the entry must outlive this object and must not be changed while
// it is in use.
PeerFields::PeerFields(const json::object& entry) {
    std::size_t position = 0;
    for (const json::key_value_pair& member : entry) {
        // An entry in the written form has every member in its place.
        if (position < PEER_FIELD_COUNT && member.key() == PEER_FIELD_NAMES[position]) {
            found_[position] = &member.value();
        } else {
            // Finds a member that is out of its place. In an entry without "ip", "first_seen"
            // stands at position 0 and is put at field 1 here, and the members after it take the
            // same way. An unknown name matches nothing and is ignored.
            for (std::size_t field = 0; field < PEER_FIELD_COUNT; ++field) {
                if (member.key() == PEER_FIELD_NAMES[field]) {
                    found_[field] = &member.value();
                    break;
                }
            }
        }
        // Unknown members count as well, so the known ones behind an inserted member are found by
        // the search above.
        ++position;
    }
}

namespace {

// A text member: its text, the JSON form of a value of another kind, or
// `absent` when the member is missing.
std::string lenient_text(const json::value* value, std::string_view absent = "") {
    // Only a missing member gives `absent`. A stored null is a value and is turned into text like
    // any other kind.
    return value == nullptr ? std::string(absent) : text_or_json(*value);
}

// A list of texts: members that are no text in their JSON form; no list at
// all reads as empty.
std::vector<std::string> lenient_texts(const json::value* value) {
    std::vector<std::string> texts;
    if (value == nullptr || !value->is_array()) {
        return texts;
    }
    for (const json::value& item : value->get_array()) {
        texts.push_back(text_or_json(item));
    }
    return texts;
}

// A list of ports: the members that read as integers.
std::vector<std::int64_t> lenient_ports(const json::value* value) {
    std::vector<std::int64_t> ports;
    if (value == nullptr || !value->is_array()) {
        return ports;
    }
    for (const json::value& item : value->get_array()) {
        // The items that do read keep their order: ["443", null, 80.9] gives 443 and 80.
        if (std::optional<std::int64_t> port = read_integer(&item)) {
            ports.push_back(*port);
        }
    }
    return ports;
}

// Stricter than read_truth: 1 or "yes" reads as false here, though read_truth takes both as on.
bool lenient_blocked(const json::value* value) {
    return value != nullptr && value->is_bool() && value->get_bool();
}

// The byte counts, once either is stored; a count that reads as no
// non-negative integer reads as 0.
std::optional<ByteCounts> lenient_traffic(const json::value* in, const json::value* out) {
    if (in == nullptr && out == nullptr) {
        return std::nullopt;
    }
    // A stored bytes_in of 500 without bytes_out gives 500 and 0, and a negative count is raised
    // to 0.
    return ByteCounts{std::max<std::int64_t>(read_count(in), 0),
                      std::max<std::int64_t>(read_count(out), 0)};
}

}  // namespace

PeerRecord read_peer(const json::object& entry, std::string_view address) {
    const PeerFields fields(entry);
    using enum PeerField;
    // The values are matched to the members of PeerRecord by position. They must follow its
    // declaration order, since two swapped members of the same type would still compile.
    return PeerRecord{
        lenient_text(fields[ip], address),
        lenient_text(fields[first_seen]),
        lenient_text(fields[last_seen]),
        lenient_texts(fields[states]),
        lenient_ports(fields[local_ports]),
        lenient_ports(fields[remote_ports]),
        lenient_texts(fields[processes]),
        lenient_texts(fields[classifications]),
        read_count(fields[hit_count]),
        read_count(fields[reconnect_count]),
        lenient_text(fields[action], action_text(PeerAction::observe)),
        lenient_blocked(fields[blocked]),
        lenient_text(fields[resolved_name]),
        lenient_text(fields[notes]),
        lenient_traffic(fields[bytes_in], fields[bytes_out]),
    };
}

PeerListing read_peer_listing(const json::object& entry, std::string_view address) {
    const PeerFields fields(entry);
    using enum PeerField;
    std::string first_processes;
    if (const json::value* listed = fields[processes]; listed != nullptr && listed->is_array()) {
        const json::array& items = listed->get_array();
        // Stops after two items, so a long list costs no more than a short one: ["a", "b", "c"]
        // gives "a, b". An empty list, or a member that is no list, leaves the text empty.
        for (std::size_t i = 0; i < items.size() && i < 2; ++i) {
            first_processes += i == 0 ? "" : ", ";
            first_processes += text_or_json(items[i]);
        }
    }
    // Matched by position to the members of PeerListing, as in read_peer.
    return PeerListing{
        lenient_text(fields[ip], address),
        lenient_text(fields[resolved_name]),
        read_count(fields[hit_count]),
        read_count(fields[reconnect_count]),
        std::move(first_processes),
        lenient_text(fields[action], action_text(PeerAction::observe)),
        lenient_blocked(fields[blocked]),
        lenient_text(fields[last_seen]),
        lenient_traffic(fields[bytes_in], fields[bytes_out]),
    };
}

std::string record_key(const ConnectionRecord& r) {
    std::string key;
    // The 40 covers the six separators and the three numbers: two five-digit ports leave 24
    // characters for the pid. It is a reservation and no limit.
    key.reserve(r.proto.size() + r.local_ip.size() + r.remote_ip.size() + r.state.size() + 40);
    key += r.proto;
    key += '|';
    key += r.local_ip;
    key += ':';
    key += std::to_string(r.local_port);
    key += '|';
    key += r.remote_ip;
    key += ':';
    key += std::to_string(r.remote_port);
    key += '|';
    key += std::to_string(r.pid.value_or(0));
    key += '|';
    key += r.state;
    return key;
}

namespace {

// A listening socket has no peer yet and shows one of these as its remote end. The address is
// compared as text, not parsed.
bool is_wildcard_address(std::string_view ip) {
    return ip == "::0" || ip == "*" || ip == "::" || ip == "0.0.0.0";
}

// The address of an end point "{ip}:{port}": everything before the last colon.
std::string_view address_of_end_point(std::string_view end_point) {
    // The last colon is the one before the port, since an IPv6 address has colons of its own:
    // "::1:80" gives "::1".
    const std::size_t colon = end_point.rfind(':');
    return colon == std::string_view::npos ? std::string_view() : end_point.substr(0, colon);
}

}  // namespace

std::string peer_ip_for_record(const ConnectionRecord& r) {
    return (is_wildcard_address(r.remote_ip) ? r.local_ip : r.remote_ip).str();
}

// Applies the rule of peer_ip_for_record to the text of a key. The result points into `key` and is
// valid only as long as that text, so a caller with a temporary string has to copy it.
std::string_view peer_ip_for_key(std::string_view key) {
    // "{proto}|{local}|{remote}|{pid}|{state}": the end points are the second
    // and third fields.
    const std::size_t local_start = key.find('|');
    // A bar not found is passed on as npos, so the single test below covers all three searches.
    // Searching on from npos + 1 would wrap to 0 and start over at the front.
    const std::size_t remote_start =
        local_start == std::string_view::npos ? local_start : key.find('|', local_start + 1);
    const std::size_t remote_end =
        remote_start == std::string_view::npos ? remote_start : key.find('|', remote_start + 1);
    if (remote_end == std::string_view::npos) {
        return {};
    }
    const std::string_view local =
        address_of_end_point(key.substr(local_start + 1, remote_start - local_start - 1));
    const std::string_view remote =
        address_of_end_point(key.substr(remote_start + 1, remote_end - remote_start - 1));
    return is_wildcard_address(remote) ? local : remote;
}

std::string format_utc_iso(std::chrono::sys_time<std::chrono::microseconds> instant) {
    char text[UTC_ISO_MAX_SIZE];
    return std::string(text, write_utc_iso(instant, text));
}

std::string utc_now_iso() {
    // The system clock may tick finer than a microsecond; floor cuts the rest, so the stamp never
    // lies after the moment it was read.
    return format_utc_iso(
        std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
}

// Reads "YYYY-MM-DD", optionally followed by "T" (or a blank) and
// "HH:MM[:SS[.fraction]]", optionally followed by "Z" or "+HH:MM" / "-HH:MM".
// Stored times are always the first form this program writes; the others only
// come from hand-edited files.
std::optional<ParsedTime> parse_iso(std::string_view text) {
    using namespace std::chrono;
    std::size_t pos = 0;
    int y = 0, mo = 0, d = 0;
    if (!read_digits(text, pos, 4, y) || !take(text, pos, '-') || !read_digits(text, pos, 2, mo) ||
        !take(text, pos, '-') || !read_digits(text, pos, 2, d)) {
        return std::nullopt;
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // The digits of "2024-02-30" read well, but there is no such day. Without this test the
    // conversion to sys_days would turn it into March 1.
    if (!date.ok()) {
        return std::nullopt;
    }
    ParsedTime result;
    result.instant = sys_days{date};
    // A date alone is midnight of that day, with no offset.
    if (pos == text.size()) {
        return result;
    }
    if (text[pos] != 'T' && text[pos] != ' ') {
        return std::nullopt;
    }
    ++pos;

    int h = 0, mi = 0, s = 0;
    // Hours need their minutes: "T12" is refused, while "T12:30" is a full time with 0 seconds.
    if (!read_digits(text, pos, 2, h) || !take(text, pos, ':') || !read_digits(text, pos, 2, mi)) {
        return std::nullopt;
    }
    long long micros = 0;
    if (take(text, pos, ':')) {
        if (!read_digits(text, pos, 2, s)) {
            return std::nullopt;
        }
        if (take(text, pos, '.') || take(text, pos, ',')) {
            // Up to six digits count; further digits are below a microsecond.
            int digits = 0;
            while (pos < text.size() && is_digit(text[pos])) {
                if (digits < 6) {
                    micros = micros * 10 + (text[pos] - '0');
                }
                ++digits;
                ++pos;
            }
            if (digits == 0) {
                return std::nullopt;
            }
            // Scales a short fraction up to microseconds: ".25" leaves 25 after two digits, and
            // four more steps make it 250000. For ".1234567" the count is 7, so 123456 stays as it
            // is.
            for (int i = digits; i < 6; ++i) {
                micros *= 10;
            }
        }
    }
    // "24:00" and a leap second "23:59:60" are refused as well.
    if (h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    result.instant += hours{h} + minutes{mi} + seconds{s} + microseconds{micros};

    if (pos == text.size()) {
        return result;
    }
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
        result.has_offset = true;
    } else if (text[pos] == '+' || text[pos] == '-') {
        const bool negative = text[pos] == '-';
        ++pos;
        int oh = 0, om = 0;
        if (!read_digits(text, pos, 2, oh)) {
            return std::nullopt;
        }
        // Accepts "+02:00", "+0200" and "+02", where the minutes stay 0. After a colon the minutes
        // are required.
        if (take(text, pos, ':')) {
            if (!read_digits(text, pos, 2, om)) {
                return std::nullopt;
            }
        } else if (pos < text.size() && !read_digits(text, pos, 2, om)) {
            return std::nullopt;
        }
        if (oh > 23 || om > 59) {
            return std::nullopt;
        }
        // The sign is kept apart and applied below: "12:00+02:00" becomes 10:00 UTC and
        // "12:00-05:00" becomes 17:00 UTC.
        const minutes offset = hours{oh} + minutes{om};
        // Local time = UTC + offset, so UTC = local - offset.
        result.instant -= negative ? -offset : offset;
        result.has_offset = true;
    }
    // Text left over behind the zone, even one blank, makes the whole time unreadable.
    if (pos != text.size()) {
        return std::nullopt;
    }
    return result;
}

std::optional<ParsedTime> parse_iso(const json::value* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    const json::string& text = value->get_string();
    return parse_iso(std::string_view(text.data(), text.size()));
}

std::optional<TimeText::Instant> instant_of(const TimeText& time) {
    // A time held as an instant needs no detour through text; only a time kept as text is parsed.
    if (time.is_instant()) {
        return TimeText::Instant{std::chrono::microseconds{time.micros_since_epoch()}};
    }
    TimeText::Buffer buffer;
    const std::optional<ParsedTime> parsed = parse_iso(time.view(buffer));
    return parsed ? std::optional(parsed->instant) : std::nullopt;
}

std::optional<TimeText::Instant> instant_of(const json::value* time) {
    const std::optional<ParsedTime> parsed = parse_iso(time);
    return parsed ? std::optional(parsed->instant) : std::nullopt;
}

std::int64_t safe_int(std::optional<std::string_view> absent_or_text, std::int64_t fallback) {
    if (!absent_or_text) {
        return fallback;
    }
    std::string_view text = trim(*absent_or_text);
    // The text " +7 " goes on as "7", while "-7" keeps its sign for read_whole_number.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // A second sign ("+-5") is not a number.
        if (!text.empty() && !is_digit(text.front())) {
            return fallback;
        }
    }
    return read_whole_number<std::int64_t>(text).value_or(fallback);
}

std::string to_valid_utf8(std::string_view bytes) {
    static constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    // Enough for valid input. A replacement takes three bytes and may stand for a single bad one,
    // so the text can still grow beyond this.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            // Copy a run of ASCII in one go; most output is ASCII.
            std::size_t run = i + 1;
            while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) {
                ++run;
            }
            out.append(bytes.substr(i, run - i));
            i = run;
            continue;
        }
        const Utf8Sequence sequence = read_utf8(bytes, i);
        if (sequence.well_formed) {
            out.append(bytes.substr(i, sequence.length));
        } else {
            out += REPLACEMENT;
        }
        // A malformed sequence is skipped as a whole and leaves one replacement, however many
        // bytes it has. The loop relies on its length being at least 1, or it would not end.
        i += sequence.length;
    }
    return out;
}

}  // namespace ondrel
