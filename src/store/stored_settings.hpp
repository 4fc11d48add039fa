#pragma once
// The settings the configuration holds, as typed values: read once whenever
// the configuration is loaded or edited, so that a scan cycle, the enforcer
// and the monitor never read configuration members per record.

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "scan/scanner.hpp"

namespace ondrel {

struct StoredSettings {
    std::int64_t scan_interval_sec = 5;
    bool only_i2p = true;
    bool auto_save_events = true;
    bool kill_blocked_connections = false;
    bool monitor_on_start = false;
    std::string theme = "dark";  // lower-cased, not yet normalized
    bool router_aware = true;
    // Desktop notifications of returning blocked peers, SIGTERMs and scans.
    bool notifications = true;
    // Closing the window hides it in the tray, where there is one.
    bool close_to_tray = false;
    // "Firewall blocks": the blocklist is kept in the nftables table inet
    // ondrel. Written only once the user has chosen.
    bool firewall_blocks = false;
    // Whether the configuration has "firewall_blocks" at all: the first
    // turning on is confirmed.
    bool firewall_blocks_chosen = false;
    // How many days of connection history and peers to keep; 0 keeps them
    // forever.
    std::int64_t history_days = 0;
    // Where the socket table is read from: "auto", "netlink", "ss" or
    // "netstat"; any other value reads as "auto".
    SocketSourceChoice socket_source = SocketSourceChoice::automatic;
};

// The longest bound "history_days" can give; anything longer keeps the
// history forever.
constexpr std::int64_t HISTORY_DAYS_MAX = 100'000;

// The settings of a configuration document, each member read leniently: on/off
// members with read_truth (core/lenient_json.hpp), the interval with
// config_whole_number, the theme with config_theme_text. A member that is
// missing, or a configuration that is no object, gives the default.
StoredSettings read_stored_settings(const boost::json::value& config);

// "history_days": a number, or a text holding a whole number, from 1 to
// HISTORY_DAYS_MAX; anything else keeps the history forever (0). A boolean is
// no number of days here: read as 1 it would remove nearly everything.
std::int64_t config_history_days(const boost::json::value* value);
// A JSON number truncated toward zero, a boolean as 1 or 0, or a text holding a
// whole number; `when_absent` for anything else (nullptr: member absent).
std::int64_t config_whole_number(const boost::json::value* value, std::int64_t when_absent);
// The text form of the value, lower-cased; `when_absent` when absent.
std::string config_theme_text(const boost::json::value* value, std::string_view when_absent);

}  // namespace ondrel
