#pragma once
// The two record types every layer exchanges, and the small rules that go with
// them: the connection key, the peer address, UTC timestamps and lenient integers.

#include <boost/json/fwd.hpp>
#include <boost/json/object.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared_text.hpp"
#include "core/time_text.hpp"
#include "core/traffic.hpp"

namespace ondrel {

// What was counted on the wire for one socket: by the kernel for a TCP socket
// (its tcp_info), by the router for one of its sessions. Not part of a
// record's JSON form: events.json keeps its 21 members.
struct SocketTraffic {
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::optional<std::int64_t> rtt_us;  // smoothed round-trip time

    bool operator==(const SocketTraffic&) const = default;
};

// The router's own view of a session it holds with another router, where its
// console lists the session. Not part of a record's JSON form either.
struct RouterPeerView {
    SharedText transport;  // "NTCP2" or "SSU2"
    // The start of the peer router's identity hash, as the console abbreviates
    // it ("wWYA"): the console shows no more of it.
    SharedText peer_hash;
    bool outgoing = false;  // this router opened the session

    bool operator==(const RouterPeerView&) const = default;
};

// One socket seen in one scan, with everything derived from it. Field order is
// the key order of its JSON form; `traffic` and what follows it are not in it.
//
// The texts that repeat from record to record are shared (see SharedText).
// The times are not: a scan stamps each record to the microsecond, so nearly
// every time is new, and a shared one would stay in the pool after the
// record that carried it was replaced, a few thousand texts every cycle.
// They are TimeTexts instead: the instant itself for the times this program
// writes, a shared text only for the rare time edited by hand.
struct ConnectionRecord {
    SharedText proto;
    std::int64_t recv_q = 0;
    std::int64_t send_q = 0;
    SharedText local_ip;
    std::int64_t local_port = 0;
    SharedText remote_ip;
    std::int64_t remote_port = 0;
    SharedText state;
    std::optional<std::int64_t> pid;
    std::optional<SharedText> process_name;
    TimeText observed_at;
    SharedText classification;
    SharedText action;
    SharedText note;
    TimeText first_seen;
    TimeText last_seen;
    std::int64_t duration_seconds = 0;
    std::int64_t reconnect_count = 0;
    SharedText service_name;
    SharedText process_description;
    SharedText resolved_name;

    // Nothing where the source counts no bytes (ss, netstat, a UDP socket).
    std::optional<SocketTraffic> traffic;
    // Nothing where the router's console does not list the socket's session.
    std::optional<RouterPeerView> router_peer;
    // Bytes per second since the previous cycle's reading of the same key;
    // nothing for a first reading, or without traffic.
    std::optional<TrafficRate> rate;
};

// The running aggregate of one peer address. Field order is the key order of
// its JSON form (a peer entry of peers.json).
struct PeerRecord {
    std::string ip;
    std::string first_seen;
    std::string last_seen;
    std::vector<std::string> states;
    std::vector<std::int64_t> local_ports;
    std::vector<std::int64_t> remote_ports;
    std::vector<std::string> processes;
    std::vector<std::string> classifications;
    std::int64_t hit_count = 0;
    std::int64_t reconnect_count = 0;
    std::string action;
    bool blocked = false;
    std::string resolved_name;
    std::string notes;
    // All its connections moved, over all time; nothing until traffic was
    // first counted for the peer, and then written as bytes_in, bytes_out.
    std::optional<ByteCounts> traffic;
};

// The members of a peer entry, in the order they are written: the one place
// their names are spelled.
enum class PeerField : std::size_t {
    ip,
    first_seen,
    last_seen,
    states,
    local_ports,
    remote_ports,
    processes,
    classifications,
    hit_count,
    reconnect_count,
    action,
    blocked,
    resolved_name,
    notes,
    bytes_in,
    bytes_out,
};
inline constexpr std::size_t PEER_FIELD_COUNT = 16;
// Every entry has the first fourteen; the two byte counts follow them once
// the peer has had traffic counted, so an entry without any reads and writes
// exactly as before they existed.
inline constexpr std::size_t PEER_REQUIRED_FIELD_COUNT = 14;
inline constexpr std::array<std::string_view, PEER_FIELD_COUNT> PEER_FIELD_NAMES = {
    "ip",           "first_seen", "last_seen",       "states",    "local_ports",
    "remote_ports", "processes",  "classifications", "hit_count", "reconnect_count",
    "action",       "blocked",    "resolved_name",   "notes",     "bytes_in",
    "bytes_out",
};
constexpr std::string_view peer_field_name(PeerField field) {
    return PEER_FIELD_NAMES[static_cast<std::size_t>(field)];
}

// The members of a stored peer entry by field, found in one pass over the
// entry: at 10^5 peers, looking each field up by name costs more than all the
// rest. nullptr for a member the entry lacks.
class PeerFields {
  public:
    explicit PeerFields(const boost::json::object& entry);
    const boost::json::value* operator[](PeerField field) const {
        return found_[static_cast<std::size_t>(field)];
    }

  private:
    std::array<const boost::json::value*, PEER_FIELD_COUNT> found_{};
};

// The 21 members of a connection record, in field order; absent pid and
// process name are null.
boost::json::object to_json(const ConnectionRecord& record);
// The 14 members of a peer record, in field order, and its byte counts
// after them when it has any.
boost::json::object to_json(const PeerRecord& peer);
// A stored peer entry read back: the one reading of an entry, for whatever
// shows it, changes it or rebuilds it. The files may be edited by hand, so
// every member is read leniently: a text member of another kind reads as its
// JSON text, a list member that is no text in its JSON form, a port that is
// no integer is left out, a count reads as read_count does, "blocked" is true
// only for true. A missing "ip" reads as `address`, the entry's key, and a
// missing "action" as "observe".
PeerRecord read_peer(const boost::json::object& entry, std::string_view address);

// What the peer table lists of a stored peer: the fields of its cells, read
// as read_peer reads them.
struct PeerListing {
    std::string ip;
    std::string resolved_name;
    std::int64_t hit_count = 0;
    std::int64_t reconnect_count = 0;
    std::string first_processes;  // the first two, joined by ", "

    std::string action;
    bool blocked = false;
    std::string last_seen;
    std::optional<ByteCounts> traffic;
};
PeerListing read_peer_listing(const boost::json::object& entry, std::string_view address);

// "{proto}|{local_ip}:{local_port}|{remote_ip}:{remote_port}|{pid}|{state}",
// pid 0 when absent.
std::string record_key(const ConnectionRecord& record);

// The remote address, or the local one when the remote is "::0", "*", "::" or
// "0.0.0.0".
std::string peer_ip_for_record(const ConnectionRecord& record);
// The same address read back from a record key; "" for text that is no key.
std::string_view peer_ip_for_key(std::string_view key);

// Current UTC time as "YYYY-MM-DDTHH:MM:SS.ffffff+00:00" (no fraction when the
// microseconds are 0).
std::string utc_now_iso();
// The same format for a given instant.
std::string format_utc_iso(std::chrono::sys_time<std::chrono::microseconds> instant);
// (write_utc_iso in core/time_text.hpp writes it without a temporary.)

// A point in time read back from ISO 8601 text. `has_offset` is false for text
// without a zone; `instant` is then the wall-clock reading taken as if it were UTC.
struct ParsedTime {
    std::chrono::sys_time<std::chrono::microseconds> instant;
    bool has_offset = false;
};
std::optional<ParsedTime> parse_iso(std::string_view text);
// Nothing for an absent value, a value that is not a string, or unreadable text.
std::optional<ParsedTime> parse_iso(const boost::json::value* value);
// The instant of a stored time, held as one or read from its text; a text
// without an offset is taken as UTC, which is how this program writes every
// time, so a hand edit that dropped the offset most likely meant UTC too.
// Nothing for text that is no time, or a value that is no text.
std::optional<std::chrono::sys_time<std::chrono::microseconds>> instant_of(const TimeText& time);
std::optional<std::chrono::sys_time<std::chrono::microseconds>> instant_of(
    const boost::json::value* time);

// A decimal integer with optional sign and surrounding white space, else
// `fallback` (also for absent text). One signature, so that std::string,
// string_view, literals and std::nullopt all convert without ambiguity.
std::int64_t safe_int(std::optional<std::string_view> text, std::int64_t fallback = 0);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD, so that
// every text that enters a record can be written and read back.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace ondrel
