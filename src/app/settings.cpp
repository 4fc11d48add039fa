/*
 * Reads the window's settings and layout out of a JSON configuration, and writes the layout back
 * into one. Reading is tolerant: a layout member of the wrong kind is skipped on its own, so the
 * others still load. Text typed for the interval takes a separate path, first split into digits
 * and a decimal point, then truncated to a 64-bit integer, then raised to at least 1. The member
 * names and shapes used for reading and for storing the layout must stay in step, or a stored
 * layout will not load again.
 */
#include "app/settings.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "core/lenient_json.hpp"
#include "core/text.hpp"
#include "os/location_database.hpp"

namespace ondrel {

namespace {

constexpr std::int64_t INT64_TOP = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT64_BOTTOM = std::numeric_limits<std::int64_t>::min();

// Wider than any screen: a width beyond it is no width the window gave.
constexpr std::int64_t WIDEST_KEPT_WIDTH = 100'000;

// A width in pixels as the window stores it: a JSON integer from 1 to
// WIDEST_KEPT_WIDTH. Nothing for any other value.
std::optional<int> read_width(const boost::json::value& value) {
    // Holds the integer whichever of the two JSON integer kinds it came as. A floating-point value
    // such as 120.0 leaves it empty and so gives nothing.
    std::optional<std::int64_t> width;
    if (value.is_int64()) {
        width = value.get_int64();
    } else if (value.is_uint64()) {
        // Clamped before the cast, since a value above INT64_TOP would otherwise turn negative.
        // The clamped value is still far beyond the widest width, so the range check below rejects
        // it.
        width = static_cast<std::int64_t>(std::min<std::uint64_t>(value.get_uint64(), INT64_TOP));
    }
    if (!width || *width < 1 || *width > WIDEST_KEPT_WIDTH) {
        return std::nullopt;
    }
    // The range check has already bounded the value, so narrowing to int loses nothing.
    return static_cast<int>(*width);
}

// A decimal number as typed: its digits without the point, and where the point
// stands among them once the exponent is applied. Kept as text so that truncation
// is exact and no typed value can overflow a floating-point conversion.
struct DecimalText {
    bool negative = false;
    std::string digits;
    // May be negative or lie past the last digit: "12e3" gives digits "12" and point 5, "0.5e-3"
    // gives digits "05" and point -2.
    std::int64_t point = 0;  // digits before the decimal point
};

// Accepts [sign] (digits [. digits] | . digits) [(e|E) [sign] digits], blanks around.
std::optional<DecimalText> read_decimal(std::string_view text) {
    text = trim(text);
    DecimalText number;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        number.negative = text[i] == '-';
        ++i;
    }
    // Counted apart from the fraction digits because this count alone sets where the point stands
    // before the exponent is applied.
    std::size_t integer_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
        number.digits += text[i++];
        ++integer_digits;
    }
    std::size_t fraction_digits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            number.digits += text[i++];
            ++fraction_digits;
        }
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, while an empty
    // text, "+" and "." do not.
    if (integer_digits + fraction_digits == 0) {
        return std::nullopt;
    }
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exponent_negative = text[i] == '-';
            ++i;
        }
        // An exponent mark must be followed by a digit, so "5e" and "5e-" are refused rather than
        // read as 5.
        if (i == text.size() || !is_digit(text[i])) {
            return std::nullopt;
        }
        while (i < text.size() && is_digit(text[i])) {
            // Beyond a million the value is zero or past every bound anyway.
            exponent = std::min<std::int64_t>(exponent * 10 + (text[i++] - '0'), 1'000'000);
        }
        if (exponent_negative) {
            exponent = -exponent;
        }
    }
    // The whole text has to be used up. "5 s" and "0x10" both start with a digit but give nothing,
    // because characters are left over.
    if (i != text.size()) {
        return std::nullopt;
    }
    // The exponent only moves the point and the digits stay as typed: "1.5e1" has digits "15" and
    // point 1 + 1 = 2, which is 15.
    number.point = static_cast<std::int64_t>(integer_digits) + exponent;
    return number;
}

// The number truncated toward zero, held at the bounds of a 64-bit integer.
std::int64_t truncated(const DecimalText& number) {
    // Leading zeros are dropped from the digits and the point moves left by as many, which keeps
    // the value. For "0.05e3", digits "005" with point 4 become "5" with point 2, which is 50.
    // Zeros alone return early, so "0e999999" does not run through a long row of places.
    std::size_t leading_zeros = number.digits.find_first_not_of('0');
    if (leading_zeros == std::string::npos) {
        return 0;
    }
    std::string_view digits = std::string_view(number.digits).substr(leading_zeros);
    std::int64_t point = number.point - static_cast<std::int64_t>(leading_zeros);
    std::uint64_t magnitude = 0;
    // One more than INT64_TOP, which is the magnitude of INT64_BOTTOM. Reaching it therefore means
    // "at or past the bound" for either sign.
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(INT64_TOP) + 1;
    // A leading non-zero digit makes twenty places overflow, so the loop is short.
    for (std::int64_t i = 0; i < point; ++i) {
        std::uint64_t digit = 0;
        // Places past the typed digits count as zeros, as the last three do in "12e3".
        if (i < static_cast<std::int64_t>(digits.size())) {
            digit = static_cast<std::uint64_t>(digits[i] - '0');
        }
        // Tested before multiplying, so that magnitude * 10 + digit cannot pass the limit. With
        // magnitude 922337203685477580, a next digit of 8 lands exactly on the limit, and a 9 is
        // caught here.
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (number.negative) {
        // The bound is compared first because a magnitude equal to the limit does not fit a signed
        // 64-bit integer and could not be cast and then negated.
        return magnitude >= limit ? INT64_BOTTOM : -static_cast<std::int64_t>(magnitude);
    }
    return magnitude >= limit ? INT64_TOP : static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::optional<std::int64_t> read_typed_whole_number(std::string_view text) {
    std::optional<DecimalText> number = read_decimal(text);
    if (!number) {
        return std::nullopt;
    }
    return truncated(*number);
}

IntervalReading read_interval_text(std::string_view text) {
    std::optional<std::int64_t> number = read_typed_whole_number(text);
    if (!number) {
        // Text that is no number falls back to 5 and asks for the display to be reset. A number
        // that is merely too small takes the other return and leaves the display flag false.
        return IntervalReading{5, true};
    }
    // Zero and negative numbers become 1, and so does "0.9", which truncates to 0 first. There is
    // no upper limit here beyond that of the 64-bit integer.
    return IntervalReading{std::max<std::int64_t>(*number, 1), false};
}

WindowSettings settings_from_config(const boost::json::value& config) {
    return window_settings(read_stored_settings(config));
}

WindowSettings window_settings(const StoredSettings& stored) {
    WindowSettings settings;
    // Turned into text because this field holds what the spin box shows; read_interval_text turns
    // such text back into a number.
    settings.interval_text = std::to_string(stored.scan_interval_sec);
    settings.only_i2p = stored.only_i2p;
    settings.auto_save = stored.auto_save_events;
    settings.kill_blocked = stored.kill_blocked_connections;
    settings.theme = stored.theme;
    settings.monitor_on_start = stored.monitor_on_start;
    settings.router_aware = stored.router_aware;
    settings.notifications = stored.notifications;
    settings.close_to_tray = stored.close_to_tray;
    settings.firewall_blocks = stored.firewall_blocks;
    settings.firewall_blocks_chosen = stored.firewall_blocks_chosen;
    return settings;
}

WindowLayout layout_from_config(const boost::json::value& config) {
    WindowLayout layout;
    if (const boost::json::value* tables = member_of(&config, "column_widths");
        tables != nullptr && tables->is_object()) {
        for (const auto& [table, columns] : tables->get_object()) {
            if (!columns.is_object()) {
                continue;
            }
            ColumnWidths widths;
            for (const auto& [heading, width] : columns.get_object()) {
                // A bad width drops only its own column, and the table's other columns are still
                // kept.
                if (const std::optional<int> pixels = read_width(width)) {
                    widths.emplace_back(std::string(heading), *pixels);
                }
            }
            // A table left with no usable width is omitted, which keeps the layout's rule that a
            // table without sized columns is absent.
            if (!widths.empty()) {
                layout.column_widths.emplace_back(std::string(table), std::move(widths));
            }
        }
    }
    if (const boost::json::value* split = member_of(&config, "pane_split");
        split != nullptr && split->is_array() && split->get_array().size() == 2) {
        const std::optional<int> left = read_width(split->get_array()[0]);
        const std::optional<int> right = read_width(split->get_array()[1]);
        // The two widths count only as a pair: [300, 0] is dropped whole, not half applied.
        if (left && right) {
            layout.pane_split = std::pair(*left, *right);
        }
    }
    if (const boost::json::value* shown = member_of(&config, "shown_peer_columns");
        shown != nullptr && shown->is_array()) {
        std::vector<std::string> ids;
        for (const boost::json::value& id : shown->get_array()) {
            if (id.is_string()) {
                ids.emplace_back(id.get_string());
            }
        }
        // Set even when the list is empty, since an empty list is a choice to show none of these
        // columns, whereas an unset one means no choice was made.
        layout.shown_peer_columns = std::move(ids);
    }
    if (const boost::json::value* tables = member_of(&config, "shown_columns");
        tables != nullptr && tables->is_object()) {
        for (const auto& [table, columns] : tables->get_object()) {
            if (!columns.is_object()) {
                continue;
            }
            ColumnChoices choices;
            for (const auto& [id, shown] : columns.get_object()) {
                if (shown.is_bool()) {
                    choices.emplace_back(std::string(id), shown.get_bool());
                }
            }
            if (!choices.empty()) {
                layout.shown_columns.emplace_back(std::string(table), std::move(choices));
            }
        }
    }
    if (const boost::json::value* place = member_of(&config, "window");
        place != nullptr && place->is_object()) {
        // Unlike read_width, this accepts zero and negative numbers, because x and y may be
        // either. The bound is on the magnitude, so -1200 is kept and 200000 is not.
        const auto whole = [&place](const char* name) -> std::optional<int> {
            const boost::json::value* value = member_of(place, name);
            if (value == nullptr || !value->is_int64() ||
                std::abs(value->get_int64()) > WIDEST_KEPT_WIDTH) {
                return std::nullopt;
            }
            return static_cast<int>(value->get_int64());
        };
        const std::optional<int> x = whole("x");
        const std::optional<int> y = whole("y");
        const std::optional<int> width = whole("width");
        const std::optional<int> height = whole("height");
        const boost::json::value* maximised = member_of(place, "maximised");
        // All four numbers must be usable, and both sizes positive, or the whole place is left
        // out. "maximised" is optional and counts as false unless it is the JSON value true.
        if (x && y && width && height && *width > 0 && *height > 0) {
            layout.window_place =
                WindowPlace{*x, *y, *width, *height,
                            maximised != nullptr && maximised->is_bool() && maximised->get_bool()};
        }
    }
    if (const boost::json::value* sorts = member_of(&config, "table_sorts");
        sorts != nullptr && sorts->is_object()) {
        for (const auto& [table, sort] : sorts->get_object()) {
            const boost::json::value* column = member_of(&sort, "column");
            const boost::json::value* descending = member_of(&sort, "descending");
            // The column id is what makes an entry usable. Without a text there the table is
            // skipped, while a missing or non-boolean "descending" just means ascending.
            if (column != nullptr && column->is_string()) {
                layout.table_sorts.emplace_back(
                    std::string(table), TableSort{std::string(column->get_string()),
                                                  descending != nullptr && descending->is_bool() &&
                                                      descending->get_bool()});
            }
        }
    }
    return layout;
}

void store_layout_in_config(boost::json::object& config, const WindowLayout& layout) {
    boost::json::object tables;
    for (const auto& [table, widths] : layout.column_widths) {
        boost::json::object columns;
        for (const auto& [heading, width] : widths) {
            columns[heading] = width;
        }
        tables[table] = std::move(columns);
    }
    // Replaces the whole member, even with an empty object, so widths stored earlier for a table
    // that this layout lacks are gone.
    config["column_widths"] = std::move(tables);
    // With no value in the layout, a "pane_split" already in the configuration stays as it is.
    // "shown_peer_columns" and "window" are treated the same way.
    if (layout.pane_split) {
        config["pane_split"] =
            boost::json::array{layout.pane_split->first, layout.pane_split->second};
    }
    if (layout.shown_peer_columns) {
        boost::json::array ids;
        for (const std::string& id : *layout.shown_peer_columns) {
            ids.emplace_back(id);
        }
        config["shown_peer_columns"] = std::move(ids);
    }
    boost::json::object shown_tables;
    for (const auto& [table, choices] : layout.shown_columns) {
        boost::json::object columns;
        for (const auto& [id, shown] : choices) {
            columns[id] = shown;
        }
        shown_tables[table] = std::move(columns);
    }
    // Written only once the user chose: a file of the default layout stays
    // as it was.
    if (shown_tables.empty()) {
        // Erasing, not just skipping the write, also removes choices stored earlier that the
        // layout no longer holds. If the member is absent, nothing happens.
        config.erase("shown_columns");
    } else {
        config["shown_columns"] = std::move(shown_tables);
    }
    if (const std::optional<WindowPlace>& place = layout.window_place) {
        config["window"] = boost::json::object{{"x", place->x},
                                               {"y", place->y},
                                               {"width", place->width},
                                               {"height", place->height},
                                               {"maximised", place->maximised}};
    }
    boost::json::object sorts;
    for (const auto& [table, sort] : layout.table_sorts) {
        sorts[table] =
            boost::json::object{{"column", sort.column}, {"descending", sort.descending}};
    }
    // An empty set of sorts means every table is in its own order, so an earlier stored sort must
    // go too, or it would return at the next load.
    if (sorts.empty()) {
        config.erase("table_sorts");
    } else {
        config["table_sorts"] = std::move(sorts);
    }
}

std::string normalized_theme(std::string_view theme) {
    // The result is one of exactly two names, whatever the input. An empty or unknown theme gives
    // "dark".
    return lower_ascii(std::string(theme)) == "light" ? "light" : "dark";
}

std::filesystem::path location_database_path(const boost::json::value& config) {
    if (const boost::json::value* path = member_of(&config, "location_db")) {
        // A value that is not a string, or is an empty one, is treated like a missing member and
        // gets the default. Whether the file exists is not checked here.
        if (const boost::json::string* text = path->if_string();
            text != nullptr && !text->empty()) {
            return std::filesystem::path(std::string(*text));
        }
    }
    return DEFAULT_LOCATION_DATABASE;
}

}  // namespace ondrel
