#pragma once
// The settings the window shows, and how configuration values are read into them.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

// What the window's settings controls hold at the moment of applying them.
struct WindowSettings {
    std::string interval_text = "5";  // the spin box's text, as typed
    bool only_i2p = true;
    bool auto_save = true;
    bool kill_blocked = false;
    std::string theme = "dark";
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

// Conversions of configuration members at start-up (nullptr: member absent).
// On/off members are read with read_truth (core/lenient_json.hpp), the reading
// the enforcer uses for "kill_blocked_connections" too.
//
// A JSON number truncated toward zero, a boolean as 1 or 0, or a text holding a
// whole number; `when_absent` for anything else.
std::int64_t config_whole_number(const boost::json::value* value, std::int64_t when_absent);
// The text form of the value, lower-cased; `when_absent` when absent.
std::string config_theme_text(const boost::json::value* value, std::string_view when_absent);

// "light" for any spelling of it, "dark" for every other theme name.
std::string normalized_theme(std::string_view theme);

// The window's settings as the configuration gives them at start-up.
WindowSettings settings_from_config(const boost::json::value& config);

}  // namespace ondrel
