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

// Whether a column is shown while the user has not chosen.
enum class ShownByDefault {
    always,
    // Only in a window at least WIDE_WINDOW_WIDTH wide: in a narrower one
    // the column gives way by being hidden, not squeezed.
    in_wide_window,
    // Only when the user asks for it from the heading's context menu.
    when_asked,
    // Only once the socket source counts bytes: with one that counts none
    // (ss, netstat) the table stays as it always was.
    once_bytes_are_counted,
};
inline constexpr int WIDE_WINDOW_WIDTH = 1540;

struct TableColumn {
    const char* id;
    const char* heading;
    // The width it takes while the table has room to spare.
    int width;
    // The widest of the column's usual texts: the column never gets narrower
    // than this text or its heading, whole; "" for the heading alone.
    const char* usual_text = "";
    GivesWay gives_way = GivesWay::first;
    ShownByDefault shown = ShownByDefault::always;
};

// The widest usual texts: an address with its port, an IPv6 one in brackets.
inline constexpr const char* WIDEST_ADDRESS = "[2001:db8:1234:5678::abcd]:65535";
inline constexpr const char* WIDEST_IP = "2001:db8:1234:5678::abcd";
// A time shown in its short form (see short_time_text).
inline constexpr const char* WIDEST_SHORT_TIME = "30 Dec 23:59";

// Addresses give way last: they are what the tables are read for. Names,
// services and times, whose texts have no usual width, give way first.
inline constexpr TableColumn CONNECTION_COLUMNS[] = {
    {"proto", "PROTO", 52, "tcp6", GivesWay::second},
    {"local", "LOCAL", 165, WIDEST_ADDRESS, GivesWay::last},
    {"remote", "REMOTE", 185, WIDEST_ADDRESS, GivesWay::last},
    {"name", "NAME", 160, "", GivesWay::first, ShownByDefault::in_wide_window},
    {"state", "STATE", 90, "ESTABLISHED", GivesWay::second},
    {"pid", "PID", 65, "4194304", GivesWay::second},
    {"process", "PROCESS", 105, "i2prouter", GivesWay::second},
    {"service", "SERVICE", 155, "I2P Router Transport (NTCP2)"},
    {"class", "CLASS", 95, "java_network", GivesWay::second},
    {"duration", "DURATION", 90, "23h 59m 59s", GivesWay::second},
    {"reconnects", "RECONNECTS", 80, "9999", GivesWay::second},
    {"action", "ACTION", 72, "redirect", GivesWay::second},
    {"seen", "SEEN", 190, WIDEST_SHORT_TIME, GivesWay::first, ShownByDefault::in_wide_window},
    {"bytes_in", "IN", 80, "999.9 MB", GivesWay::second, ShownByDefault::once_bytes_are_counted},
    {"bytes_out", "OUT", 80, "999.9 MB", GivesWay::second, ShownByDefault::once_bytes_are_counted},
    {"rate", "RATE", 170, "999.9 kB/s \u2193 999.9 kB/s \u2191", GivesWay::second,
     ShownByDefault::once_bytes_are_counted},
    {"rtt", "RTT", 70, "1234 ms", GivesWay::second, ShownByDefault::once_bytes_are_counted},
};

inline constexpr TableColumn PEER_COLUMNS[] = {
    {"ip", "IP", 165, WIDEST_IP, GivesWay::last},
    {"name", "NAME", 150, "", GivesWay::first, ShownByDefault::in_wide_window},
    {"hits", "HITS", 55, "99999", GivesWay::second},
    {"reconnects", "RECONNECTS", 75, "9999", GivesWay::second},
    {"process", "PROCESS", 105, "i2prouter", GivesWay::second},
    {"action", "ACTION", 75, "redirect", GivesWay::second},
    {"blocked", "BLOCKED", 65, "False", GivesWay::second},
    {"last_seen", "LAST_SEEN", 175, WIDEST_SHORT_TIME},
    {"country", "COUNTRY", 130, "DE (Germany)", GivesWay::first, ShownByDefault::when_asked},
    {"network", "NETWORK", 200, "AS64501 Example", GivesWay::first, ShownByDefault::when_asked},
    {"traffic", "TRAFFIC", 85, "999.9 MB", GivesWay::second, ShownByDefault::when_asked},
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
