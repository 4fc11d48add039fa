#pragma once
// The settings the window shows, and how configuration values are read into them.

#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/stored_settings.hpp"

namespace ondrel {

// What the window's settings controls hold at the moment of applying them.
struct WindowSettings {
    std::string interval_text = "5";  // the spin box's text, as typed
    bool only_i2p = true;
    bool auto_save = true;
    bool kill_blocked = false;
    std::string theme = "dark";
    // Start monitoring when the window opens; stored on its own when toggled.
    bool monitor_on_start = false;
    // "Router ports": the router's sockets are told apart and shown as its own.
    bool router_aware = true;
    // "Notifications" and "Close to tray": each stored on its own when toggled.
    bool notifications = true;
    bool close_to_tray = false;
    // "Firewall blocks", stored on its own when toggled.
    bool firewall_blocks = false;
    bool firewall_blocks_chosen = false;
};

// The interval typed in the spin box, read as applying the settings reads it.
struct IntervalReading {
    std::int64_t interval = 5;
    // True when the text was no number: the spin box must then show 5.
    bool reset_display = false;
};
IntervalReading read_interval_text(std::string_view text);
// A number as typed in the interval field ([sign] digits [. digits], or
// . digits, with an optional exponent and blanks around), truncated toward
// zero and held at the bounds of a 64-bit integer; nothing for other text.
std::optional<std::int64_t> read_typed_whole_number(std::string_view text);

// The configuration members are read by read_stored_settings, with
// config_whole_number and config_theme_text (store/stored_settings.hpp).

// The widths the user gave some columns of a table: heading and width in
// pixels, in column order.
using ColumnWidths = std::vector<std::pair<std::string, int>>;
// The columns of a table the user showed (true) or hid (false), by id.
using ColumnChoices = std::vector<std::pair<std::string, bool>>;

// Where the main window was and how large, as it was closed.
struct WindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximised = false;

    bool operator==(const WindowPlace&) const = default;
};

// The column a table was sorted by, by id.
struct TableSort {
    std::string column;
    bool descending = false;

    bool operator==(const TableSort&) const = default;
};

// How the user arranged the main window, kept in the configuration as
// "column_widths" (table name, then heading, to width) and "pane_split" (the
// widths of the connection pane and the peer pane). Readers that know
// neither member leave them alone.
struct WindowLayout {
    // Per table, in the window's order; a table the user sized no column of
    // is absent.
    std::vector<std::pair<std::string, ColumnWidths>> column_widths;
    // Set once the user has moved the divider between the two panes.
    std::optional<std::pair<int, int>> pane_split;
    // The ids of the peer table's optional columns the user shows (the
    // location columns, hidden by default), once the user has chosen, as
    // "shown_peer_columns".
    std::optional<std::vector<std::string>> shown_peer_columns;
    // Per table, the columns the user showed or hid, as "shown_columns"
    // (table name, then column id, to true or false).
    std::vector<std::pair<std::string, ColumnChoices>> shown_columns;
    // As "window": the main window's place and size, once it was closed.
    std::optional<WindowPlace> window_place;
    // As "table_sorts" (table name, then "column" and "descending"): the
    // sort each table had; a table in its own order is absent.
    std::vector<std::pair<std::string, TableSort>> table_sorts;

    bool operator==(const WindowLayout&) const = default;
};

// The layout kept in the configuration. A hand-edited member of the wrong
// kind, or a width that is no whole number of pixels in a sane range, is
// left out: the window then sizes that part itself.
WindowLayout layout_from_config(const boost::json::value& config);
// Sets the members from the layout, each in its place when present;
// "pane_split", "shown_peer_columns" and "window" only when the layout has
// them.
void store_layout_in_config(boost::json::object& config, const WindowLayout& layout);

// The location database: "location_db" when it is a text that is not empty,
// else the one Debian installs.
std::filesystem::path location_database_path(const boost::json::value& config);

// "light" for any spelling of it, "dark" for every other theme name.
std::string normalized_theme(std::string_view theme);

// The window's settings as the configuration gives them at start-up.
WindowSettings settings_from_config(const boost::json::value& config);
WindowSettings window_settings(const StoredSettings& stored);

}  // namespace ondrel
