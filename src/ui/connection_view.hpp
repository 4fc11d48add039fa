#pragma once
// What the connection table shows and how it picks and orders its rows, kept
// free of Qt so that it can be tested and measured on its own: the cell texts,
// the duration text, the filter, the statistics and the column sort.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.hpp"
#include "app/records_index.hpp"
#include "core/records.hpp"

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
inline constexpr std::size_t CONNECTION_COLUMN_COUNT = 13;
// Column identifiers; a heading is its identifier in upper case.
inline constexpr std::array<std::string_view, CONNECTION_COLUMN_COUNT> CONNECTION_COLUMN_IDS = {
    "proto",   "local", "remote",   "name",       "state",  "pid",  "process",
    "service", "class", "duration", "reconnects", "action", "seen",
};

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

}  // namespace ondrel
