#pragma once
// The columns of the window's tables (identifier, heading, width in pixels) and
// the common set-up of a table view: a heading row, single selection of whole
// rows, uniform 25 px rows, left-aligned cells, an always-present vertical
// scroll bar.

#include <span>

class QTableView;

namespace ondrel {

struct TableColumn {
    const char* id;
    const char* heading;
    int width;
};

inline constexpr TableColumn CONNECTION_COLUMNS[] = {
    {"proto", "PROTO", 52},       {"local", "LOCAL", 165},          {"remote", "REMOTE", 185},
    {"name", "NAME", 160},        {"state", "STATE", 90},           {"pid", "PID", 65},
    {"process", "PROCESS", 105},  {"service", "SERVICE", 155},      {"class", "CLASS", 95},
    {"duration", "DURATION", 90}, {"reconnects", "RECONNECTS", 80}, {"action", "ACTION", 72},
    {"seen", "SEEN", 190},
};

inline constexpr TableColumn PEER_COLUMNS[] = {
    {"ip", "IP", 165},           {"name", "NAME", 150},
    {"hits", "HITS", 55},        {"reconnects", "RECONNECTS", 75},
    {"process", "PROCESS", 105}, {"action", "ACTION", 75},
    {"blocked", "BLOCKED", 65},  {"last_seen", "LAST_SEEN", 175},
};

inline constexpr TableColumn EVENT_LOG_COLUMNS[] = {
    {"time", "TIME", 160},
    {"message", "MESSAGE", 520},
};

// Call once the view has its model: widths stick only to columns the model
// already has. `clickable_headings`: heading clicks are reported, for a table
// that sorts on them; otherwise a click on a heading does nothing.
void configure_table_view(QTableView* view, std::span<const TableColumn> columns,
                          bool clickable_headings);

}  // namespace ondrel
