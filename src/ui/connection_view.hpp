#pragma once
// What the connection table shows and how it picks and orders its rows, kept
// free of Qt so that it can be tested and measured on its own: the cell texts,
// the duration text, the filter, the statistics and the column sort.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/application.hpp"
#include "app/records_index.hpp"
#include "core/records.hpp"
#include "ui/table_columns.hpp"

namespace ondrel {

// The 13 columns of the connection table, in display order.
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
};
// Identifiers, headings and widths are in CONNECTION_COLUMNS, in this order.
inline constexpr std::size_t CONNECTION_COLUMN_COUNT = std::size(CONNECTION_COLUMNS);
static_assert(static_cast<std::size_t>(ConnectionColumn::seen) + 1 == CONNECTION_COLUMN_COUNT);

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

// The text in lower case. Letters beyond ASCII are lowered too, so that a
// needle typed in capitals finds a name written in small letters.
std::string lower_text(std::string_view text);
// Appends `text` in lower case to `out`.
void append_lower(std::string& out, std::string_view text);

// The process name, or "unknown" when there is none: what the process
// drop-down lists and the filters compare.
std::string_view process_key(const ConnectionRecord& record);

inline constexpr std::string_view ALL_STATES = "All States";
inline constexpr std::string_view ALL_PROCESSES = "All Processes";
inline constexpr std::string_view ALL_CLASSES = "All Classes";

// The four filters of the connection table.
struct ConnectionFilter {
    std::string needle;  // already trimmed and lower-cased
    std::string state{ALL_STATES};
    std::string process{ALL_PROCESSES};
    std::string classification{ALL_CLASSES};
};
// The filter as the user typed and chose it: the text is trimmed and
// lower-cased, the choices are taken as they are.
ConnectionFilter make_filter(std::string_view text, std::string_view state,
                             std::string_view process, std::string_view classification);

// Appends the eleven searched fields joined by blanks, lower-cased.
void append_search_text(std::string& out, const ConnectionRecord& record);
// Whether the record passes the filter. `scratch` is a buffer the caller
// reuses across calls, so that a pass over 10^5 records allocates nothing.
bool record_matches(const ConnectionFilter& filter, const ConnectionRecord& record,
                    std::string& scratch);

// The records of the index that pass the filter, in index order. The caller
// holds the store lock.
std::vector<RecordPtr> filter_records(const RecordsIndex& index, const ConnectionFilter& filter);

// Newest `observed_at` first; records observed at the same moment keep their order.
void order_newest_first(std::vector<RecordPtr>& records);

// The value lists of the three filter drop-downs, each sorted by character
// code, without their leading "All ..." entry.
struct FilterValues {
    std::vector<std::string> states;
    std::vector<std::string> processes;
    std::vector<std::string> classifications;
};
// The caller holds the store lock.
FilterValues filter_values(const RecordsIndex& index);

// How a cell compares when its column is sorted: a whole number by its value,
// any other text by its lower-case form. Every number sorts before every
// text, so in a column that mixes both (an empty PID beside numeric ones) the
// numbers come first when ascending and last when descending.
using SortKey = std::variant<std::int64_t, std::string>;
SortKey sort_key_of(std::string_view text);

// The new order of `rows` sorted by `column`: entry i is the position of the
// row that goes to place i. Stable in both directions: rows with equal keys
// keep their relative order, also when descending.
std::vector<std::size_t> sorted_order(const std::vector<RecordPtr>& rows, ConnectionColumn column,
                                      bool descending);

}  // namespace ondrel
