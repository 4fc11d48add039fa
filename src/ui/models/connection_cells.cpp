/*
 * Turns a connection record and a column into the text of that cell, and into the key by which the
 * column sorts. append_connection_cell writes the text into the caller's buffer, while
 * connection_sort_level builds two callbacks, one that adds a record's key to a SortKeys and one
 * that returns it as a single CellKey. sorted_order runs the first over the rows and asks for the
 * resulting order. Columns with no address or number key of their own sort by the text that
 * append_connection_cell gives, so a change to that text changes their order too.
 */
#include "ui/models/connection_cells.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "app/address_order.hpp"
#include "app/connection_filter.hpp"
#include "core/sort_keys.hpp"
#include "core/text.hpp"
#include "core/traffic.hpp"

namespace ondrel {

namespace {

// An IPv6 address in brackets before its port, as it is written with one:
// "[2001:db8::5]:15365", never the ambiguous "2001:db8::5:15365".
void append_address(std::string& out, std::string_view ip, std::int64_t port) {
    const bool bracketed = ip.find(':') != std::string_view::npos;
    if (bracketed) {
        out += '[';
    }
    out += ip;
    out += bracketed ? "]:" : ":";
    append_decimal(out, port);
}

// Needs a value from 0 to 99: 7 gives "07", but 100 would put a character after '9' in the first
// place. The caller keeps to this by passing only hours, minutes and seconds that are remainders;
// the days can only come first and so go through append_decimal.
void append_two_digits(std::string& out, std::int64_t value) {
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

void append_human_duration(std::string& out, std::int64_t seconds) {
    // Division and remainder of a negative number give negative parts, which append_two_digits
    // would turn into characters below '0'.
    if (seconds < 0) {
        seconds = 0;
    }
    // Each unit is what the next larger one leaves over: 90061 seconds are 1 day, 1 hour, 1 minute
    // and 1 second, shown as "1d 01h 01m" with the seconds cut off, not rounded.
    const std::int64_t days = seconds / 86400;
    const std::int64_t hours = seconds % 86400 / 3600;
    const std::int64_t minutes = seconds % 3600 / 60;
    const std::int64_t secs = seconds % 60;
    // The three largest units from the first that is not zero (seconds at
    // the least): the first number as it is, the others in two digits.
    const std::pair<std::int64_t, char> units[] = {
        {days, 'd'}, {hours, 'h'}, {minutes, 'm'}, {secs, 's'}};
    std::size_t first = 0;
    // Stopping at index 3 leaves the seconds as the last choice, so a duration of 0 reads "0s" and
    // not an empty text.
    while (first < 3 && units[first].first == 0) {
        ++first;
    }
    // The cap at 4 keeps the loop inside the array. For 3725 seconds `first` is 1 and `end` is 4,
    // giving "1h 02m 05s"; for 65 seconds `first` is 2 and `end` would be 5 without the cap.
    const std::size_t end = std::min<std::size_t>(first + 3, 4);
    for (std::size_t i = first; i < end; ++i) {
        if (i == first) {
            append_decimal(out, units[i].first);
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
    // As a double the largest 64-bit integer rounds up to 2^63, itself out of range, hence >= and
    // not >. Both comparisons are false for NaN, which leaves `whole` at 0.
    if (seconds >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else if (seconds > 0) {
        whole = static_cast<std::int64_t>(std::trunc(seconds));
    }
    std::string out;
    append_human_duration(out, whole);
    return out;
}

// Only appends: what `out` already holds stays, so a caller that reuses its buffer clears it
// first. A value the record lacks adds nothing, which makes the cell empty.
void append_connection_cell(std::string& out, const ConnectionRecord& record,
                            ConnectionColumn column) {
    switch (column) {
        case ConnectionColumn::proto:
            out += record.proto;
            break;
        case ConnectionColumn::local:
            append_address(out, record.local_ip.view(), record.local_port);
            break;
        case ConnectionColumn::remote:
            append_address(out, record.remote_ip.view(), record.remote_port);
            break;
        case ConnectionColumn::name:
            out += record.resolved_name;
            break;
        case ConnectionColumn::state:
            out += record.state;
            break;
        case ConnectionColumn::pid:
            if (record.pid) {
                append_decimal(out, *record.pid);
            }
            break;
        case ConnectionColumn::process:
            // The router is asked for first, so the record's own process name shows only when
            // router_of_socket gives nothing.
            if (const std::optional<RouterKind> router = router_of_socket(record)) {
                // The router's own socket, which `ss` names no process for.
                out += router_kind_text(*router);
            } else if (record.process_name) {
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
            append_decimal(out, record.reconnect_count);
            break;
        case ConnectionColumn::action:
            out += record.action;
            break;
        // A record with an empty last_seen shows the time it was observed.
        // ConnectionTableModel::data makes the same choice for its short form, and the two have to
        // agree for cell and tooltip to show one time.
        case ConnectionColumn::seen:
            (record.last_seen.empty() ? record.observed_at : record.last_seen).append_to(out);
            break;
        case ConnectionColumn::bytes_in:
        case ConnectionColumn::bytes_out:
            // Without traffic the cell stays empty, so that a socket nobody counts differs from
            // one that has moved 0 bytes.
            if (record.traffic) {
                // traffic_number passes the same field through stored_count, so the text and the
                // sort key come from one number.
                out += size_text(stored_count(column == ConnectionColumn::bytes_in
                                                  ? record.traffic->bytes_in
                                                  : record.traffic->bytes_out));
            }
            break;
        case ConnectionColumn::rate:
            // One cell for both directions, read as a pair: down, then up.
            if (record.rate) {
                out += rate_text(record.rate->in_per_second);
                out += " \u2193 ";
                out += rate_text(record.rate->out_per_second);
                out += " \u2191";
            }
            break;
        case ConnectionColumn::rtt:
            // Two things can be absent here: the traffic as a whole, or only its round-trip time.
            if (record.traffic && record.traffic->rtt_us) {
                out += rtt_text(*record.traffic->rtt_us);
            }
            break;
    }
}

namespace {

// The number a traffic column sorts by; nothing for an empty cell.
std::optional<std::int64_t> traffic_number(const ConnectionRecord& record,
                                           ConnectionColumn column) {
    switch (column) {
        case ConnectionColumn::bytes_in:
        case ConnectionColumn::bytes_out:
            if (!record.traffic) {
                return std::nullopt;
            }
            return stored_count(column == ConnectionColumn::bytes_in ? record.traffic->bytes_in
                                                                     : record.traffic->bytes_out);
        case ConnectionColumn::rate:
            if (!record.rate) {
                return std::nullopt;
            }
            // The sum is capped while still a double, because converting one beyond the integer
            // range is undefined; the cap becomes 2^62, which fits. The fraction is dropped, so
            // 1500.7 down and 200.6 up sort as 1701.
            return static_cast<std::int64_t>(
                std::min(record.rate->in_per_second + record.rate->out_per_second,
                         static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2)));
        case ConnectionColumn::rtt:
            if (!record.traffic) {
                return std::nullopt;
            }
            // May itself be empty although there is traffic, and then sorts like a record without
            // any.
            return record.traffic->rtt_us;
        default:
            return std::nullopt;
    }
}

}  // namespace

// For a given record, add_key and key must produce the same key, or a row placed singly would not
// fit among rows sorted together. Each case therefore derives both from one source. The keys do
// not depend on `descending`, which is only noted in the level.
SortLevel connection_sort_level(ConnectionColumn column, bool descending) {
    SortLevel level;
    level.column = static_cast<int>(column);
    level.descending = descending;
    switch (column) {
        case ConnectionColumn::local:
        case ConnectionColumn::remote: {
            const bool local = column == ConnectionColumn::local;
            // The lambdas capture by value because the returned level keeps them after this call
            // has ended; a reference to a local would dangle.
            const auto bytes = [local](const ConnectionRecord& record) {
                return local ? address_sort_bytes(record.local_ip, record.local_port)
                             : address_sort_bytes(record.remote_ip, record.remote_port);
            };
            level.add_key = [bytes](SortKeys& keys, const ConnectionRecord& record) {
                keys.add_bytes(bytes(record));
            };
            level.key = [bytes](const ConnectionRecord& record) {
                return CellKey::of_bytes(bytes(record));
            };
            return level;
        }
        // Sorted by the stored number, not the shown text: as text "1m 05s" would come before
        // "59s", though it is the longer time.
        case ConnectionColumn::duration:
        case ConnectionColumn::reconnects: {
            const auto number = [column](const ConnectionRecord& record) {
                return column == ConnectionColumn::duration ? record.duration_seconds
                                                            : record.reconnect_count;
            };
            level.add_key = [number](SortKeys& keys, const ConnectionRecord& record) {
                keys.add_number(number(record));
            };
            level.key = [number](const ConnectionRecord& record) {
                return CellKey::of_number(number(record));
            };
            return level;
        }
        case ConnectionColumn::bytes_in:
        case ConnectionColumn::bytes_out:
        case ConnectionColumn::rate:
        case ConnectionColumn::rtt:
            // An empty cell sorts as the text it is: after every number.
            level.add_key = [column](SortKeys& keys, const ConnectionRecord& record) {
                if (const std::optional<std::int64_t> number = traffic_number(record, column)) {
                    keys.add_number(*number);
                } else {
                    keys.add_cell("");
                }
            };
            level.key = [column](const ConnectionRecord& record) {
                const std::optional<std::int64_t> number = traffic_number(record, column);
                return number ? CellKey::of_number(*number) : CellKey::of_cell("");
            };
            return level;
        default:
            // The cell's text, which keeps the PID's empty cell after the numbers.
            level.add_key = [column](SortKeys& keys, const ConnectionRecord& record) {
                // A new string for each record, since append_connection_cell would otherwise add
                // this cell to the one before.
                std::string cell;
                append_connection_cell(cell, record, column);
                keys.add_cell(cell);
            };
            level.key = [column](const ConnectionRecord& record) {
                std::string cell;
                append_connection_cell(cell, record, column);
                return CellKey::of_cell(cell);
            };
            return level;
    }
}

std::vector<std::size_t> sorted_order(const std::vector<ShownConnections::Row>& rows,
                                      ConnectionColumn column, bool descending) {
    const SortLevel level = connection_sort_level(column, descending);
    SortKeys keys(rows.size());
    for (const ShownConnections::Row& row : rows) {
        // Keys go in by row order, one for each row, so the positions that stable_order returns
        // are positions in `rows`.
        level.add_key(keys, *row.record);
    }
    // The direction is part of the sort itself. Reversing an ascending result instead would also
    // turn round the rows with equal keys.
    return keys.stable_order(descending);
}

}  // namespace ondrel
