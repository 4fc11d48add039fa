#pragma once
// The columns of the window's tables (identifier, heading, width in pixels,
// what the column holds and how soon it gives way to the others) and
// the common set-up of a table view: a heading row, single selection of whole
// rows, uniform 25 px rows, left-aligned cells, an always-present vertical
// scroll bar.

#include <span>

class QTableView;

namespace ondrel {

// Which columns give way first when a table is narrower than its columns want.
enum class GivesWay { first, second, last };

struct TableColumn {
    const char* id;
    const char* heading;
    int width;
    // The widest of the column's usual texts, which it shows whole while the
    // table has room; "" for a column of free text, which wants `width`.
    const char* usual_text = "";
    GivesWay gives_way = GivesWay::first;
};

// Addresses give way last: they are what the tables are read for. Names,
// services and times, whose texts have no usual width, give way first.
inline constexpr TableColumn CONNECTION_COLUMNS[] = {
    {"proto", "PROTO", 52, "tcp6", GivesWay::second},
    {"local", "LOCAL", 165, "255.255.255.255:65535", GivesWay::last},
    {"remote", "REMOTE", 185, "255.255.255.255:65535", GivesWay::last},
    {"name", "NAME", 160},
    {"state", "STATE", 90, "ESTABLISHED", GivesWay::second},
    {"pid", "PID", 65, "4194304", GivesWay::second},
    {"process", "PROCESS", 105, "java", GivesWay::second},
    {"service", "SERVICE", 155},
    {"class", "CLASS", 95, "java_network", GivesWay::second},
    {"duration", "DURATION", 90, "23h 59m 59s", GivesWay::second},
    {"reconnects", "RECONNECTS", 80, "9999", GivesWay::second},
    {"action", "ACTION", 72, "redirect", GivesWay::second},
    {"seen", "SEEN", 190},
    {"bytes_in", "IN", 80, "999.9 MB", GivesWay::second},
    {"bytes_out", "OUT", 80, "999.9 MB", GivesWay::second},
    {"rate", "RATE", 170, "999.9 kB/s \u2193 999.9 kB/s \u2191", GivesWay::second},
    {"rtt", "RTT", 70, "1234 ms", GivesWay::second},
};

inline constexpr TableColumn PEER_COLUMNS[] = {
    {"ip", "IP", 165, "255.255.255.255", GivesWay::last},
    {"name", "NAME", 150},
    {"hits", "HITS", 55, "99999", GivesWay::second},
    {"reconnects", "RECONNECTS", 75, "9999", GivesWay::second},
    {"process", "PROCESS", 105, "java", GivesWay::second},
    {"action", "ACTION", 75, "redirect", GivesWay::second},
    {"blocked", "BLOCKED", 65, "False", GivesWay::second},
    {"last_seen", "LAST_SEEN", 175},
    {"country", "COUNTRY", 130},
    {"network", "NETWORK", 200},
    {"traffic", "TRAFFIC", 85, "999.9 MB", GivesWay::second},
};

inline constexpr TableColumn EVENT_LOG_COLUMNS[] = {
    {"time", "TIME", 160, "2024-05-01 10:00:00", GivesWay::last},
    {"message", "MESSAGE", 520},
};

// Call once the view has its model: widths stick only to columns the model
// already has. `clickable_headings`: heading clicks are reported, for a table
// that sorts on them; otherwise a click on a heading does nothing.
void configure_table_view(QTableView* view, std::span<const TableColumn> columns,
                          bool clickable_headings);

}  // namespace ondrel
