#include "ui/connection_view.hpp"

#include <charconv>
#include <cmath>
#include <limits>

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

}  // namespace

void append_human_duration(std::string& out, std::int64_t seconds) {
    if (seconds < 0) {
        seconds = 0;
    }
    const std::int64_t days = seconds / 86400;
    const std::int64_t hours = seconds % 86400 / 3600;
    const std::int64_t minutes = seconds % 3600 / 60;
    const std::int64_t secs = seconds % 60;
    if (days > 0) {
        append_int(out, days);
        out += "d ";
        append_two_digits(out, hours);
        out += "h ";
        append_two_digits(out, minutes);
        out += "m";
    } else if (hours > 0) {
        append_int(out, hours);
        out += "h ";
        append_two_digits(out, minutes);
        out += "m ";
        append_two_digits(out, secs);
        out += "s";
    } else if (minutes > 0) {
        append_int(out, minutes);
        out += "m ";
        append_two_digits(out, secs);
        out += "s";
    } else {
        append_int(out, secs);
        out += "s";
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

}  // namespace ondrel
