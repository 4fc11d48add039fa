/*
 * Turns a configuration document into typed settings, with a fallback for each member that is
 * missing or unusable. One reader looks up the members and passes each to a converter for its
 * kind; the converters take a null pointer as an absent member.
 */
#include "store/stored_settings.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "core/lenient_json.hpp"
#include "core/text.hpp"

namespace ondrel {

StoredSettings read_stored_settings(const boost::json::value& config) {
    auto member = [&config](std::string_view key) { return member_of(&config, key); };
    // The fallbacks given below match the defaults in the struct; change both together.
    StoredSettings settings;
    settings.scan_interval_sec = config_whole_number(member("scan_interval_sec"), 5);
    settings.only_i2p = read_truth(member("only_i2p"), true);
    settings.auto_save_events = read_truth(member("auto_save_events"), true);
    settings.kill_blocked_connections = read_truth(member("kill_blocked_connections"), false);
    settings.monitor_on_start = read_truth(member("monitor_on_start"), false);
    settings.theme = config_theme_text(member("theme"), "dark");
    settings.router_aware = read_truth(member("router_aware"), true);
    settings.notifications = read_truth(member("notifications"), true);
    settings.close_to_tray = read_truth(member("close_to_tray"), false);
    settings.firewall_blocks = read_truth(member("firewall_blocks"), false);
    // Presence alone counts, so a stored false is also a choice.
    settings.firewall_blocks_chosen = member("firewall_blocks") != nullptr;
    settings.history_days = config_history_days(member("history_days"));
    if (const boost::json::value* source = member("socket_source"); source && source->is_string()) {
        settings.socket_source =
            socket_source_choice(source->get_string()).value_or(SocketSourceChoice::automatic);
    }
    return settings;
}

std::int64_t config_whole_number(const boost::json::value* value, std::int64_t when_absent) {
    // Booleans are settled first, so true gives 1 instead of depending on the number reader.
    if (value != nullptr && value->is_bool()) {
        return value->get_bool() ? 1 : 0;
    }
    return read_integer(value).value_or(when_absent);
}

std::int64_t config_history_days(const boost::json::value* value) {
    if (value == nullptr || value->is_bool()) {
        return 0;
    }
    const std::int64_t days = read_integer(value).value_or(0);
    // Out of range means no limit, not the nearest bound: 100000 stays, while 100001 and -5 both
    // give 0.
    return days < 1 || days > HISTORY_DAYS_MAX ? 0 : days;
}

std::string config_theme_text(const boost::json::value* value, std::string_view when_absent) {
    if (value == nullptr) {
        return std::string(when_absent);
    }
    // Strings are taken directly because serializing would keep their JSON quotes. Other values
    // use their JSON text, so a stored null gives "null", not the fallback.
    if (const boost::json::string* text = value->if_string()) {
        return lower_ascii(std::string(*text));
    }
    return lower_ascii(boost::json::serialize(*value));
}

}  // namespace ondrel
