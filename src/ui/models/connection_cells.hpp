#pragma once
// What the cells of the connection table show, and the order a click on a
// heading gives, kept free of Qt so that they can be tested and measured on
// their own.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/shown_connections.hpp"
#include "core/records.hpp"
#include "ui/models/table_columns.hpp"

namespace ondrel {

// The 17 columns of the connection table, in display order. The last four
// show traffic, where the socket source counts it, and are empty otherwise.
enum class ConnectionColumn {
    proto,
    local,
    remote,
    name,
    state,
    pid,
    process,
    service,
    classification,
    duration,
    reconnects,
    action,
    seen,
    bytes_in,
    bytes_out,
    rate,
    rtt,
};
// Identifiers, headings and widths are in CONNECTION_COLUMNS, in this order.
inline constexpr std::size_t CONNECTION_COLUMN_COUNT = std::size(CONNECTION_COLUMNS);
static_assert(static_cast<std::size_t>(ConnectionColumn::rtt) + 1 == CONNECTION_COLUMN_COUNT);
inline constexpr ConnectionColumn TRAFFIC_COLUMNS[] = {
    ConnectionColumn::bytes_in, ConnectionColumn::bytes_out, ConnectionColumn::rate,
    ConnectionColumn::rtt};

// "59s", "1m 05s", "1h 01m 01s", "1d 01h 01m"; fractions are dropped and
// negative durations read as 0.
std::string human_duration(double seconds);
// Appends the duration text to `out`.
void append_human_duration(std::string& out, std::int64_t seconds);

// Appends the text the connection table shows for `record` in `column`.
// Appending to a caller's buffer lets the table format a cell without a
// temporary string of its own.
void append_connection_cell(std::string& out, const ConnectionRecord& record,
                            ConnectionColumn column);

// How a click on the heading of `column` sorts: addresses by their numeric
// value and then the port, IPv4 before IPv6; the PID, the duration and the
// reconnects as numbers; IN, OUT, RTT by their number and RATE by the sum of
// both directions, with the cells of sockets without traffic after them when
// ascending; any other cell that holds a whole number by its
// value, any other by its lower-case text. Every number sorts before every
// text, so in a column that mixes both (an empty PID beside numeric ones) the
// numbers come first when ascending and last when descending.
SortLevel connection_sort_level(ConnectionColumn column, bool descending);

// The new order of `rows` sorted by `column`: entry i is the position of the
// row that goes to place i. Stable in both directions: rows with equal keys
// keep their relative order, also when descending.
std::vector<std::size_t> sorted_order(const std::vector<ShownConnections::Row>& rows,
                                      ConnectionColumn column, bool descending);

}  // namespace ondrel
