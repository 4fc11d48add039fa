#pragma once
// The settings the window shows, and how configuration values are read into them.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/stored_settings.hpp"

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

// The configuration members are read by read_stored_settings, with
// config_whole_number and config_theme_text (store/stored_settings.hpp).

// "light" for any spelling of it, "dark" for every other theme name.
std::string normalized_theme(std::string_view theme);

// The window's settings as the configuration gives them at start-up.
WindowSettings settings_from_config(const boost::json::value& config);
WindowSettings window_settings(const StoredSettings& stored);

}  // namespace ondrel
