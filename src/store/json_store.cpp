#include "store/json_store.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "store/lenient_json.hpp"

namespace ondrel {

namespace fs = std::filesystem;
namespace json = boost::json;

const std::unordered_set<std::string> ACTIVE_STATES = {
    "ESTAB", "SYN_RECV", "SYN_SENT", "FIN_WAIT1", "FIN_WAIT2", "CLOSE_WAIT", "ESTABLISHED",
};

namespace {

// The seven documents in the order they are loaded and written.
struct DocumentSlot {
    json::value JSONStore::*document;
    fs::path DataPaths::*path;
    json::value (*make_default)();
};

const std::array<DocumentSlot, 7> DOCUMENTS = {{
    {&JSONStore::peers, &DataPaths::peers_path, [] { return json::value(json::object()); }},
    {&JSONStore::blocklist, &DataPaths::blocklist_path,
     [] {
         return json::value(json::object{{"ips", json::array()}});
     }},
    {&JSONStore::policies, &DataPaths::policies_path,
     [] {
         return json::value(json::object{{"peer_actions", json::object()},
                                         {"defaults", json::object{{"unknown", "observe"}}}});
     }},
    {&JSONStore::config, &DataPaths::config_path,
     [] { return json::value(JSONStore::default_config()); }},
    {&JSONStore::state, &DataPaths::state_path,
     [] {
         return json::value(json::object{{"last_scan", nullptr}, {"scan_count", 0}});
     }},
    {&JSONStore::connection_history, &DataPaths::connection_history_path,
     [] { return json::value(json::object()); }},
    {&JSONStore::resolved_names, &DataPaths::resolved_names_path,
     [] { return json::value(json::object()); }},
}};

// The documents are objects from construction on (anything else is set aside
// at load), but they are public, so a caller could still put another kind in.
json::object& as_object(json::value& document) {
    if (!document.is_object()) {
        document.emplace_object();
    }
    return document.get_object();
}

std::string utc_stamp_for_file_name() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Moves an unreadable store file out of the way so the first write of the
// default cannot destroy what the user had. Gives the new path, or nothing
// when the file could not be moved.
std::optional<fs::path> set_aside(const fs::path& path) {
    const std::string base = path.filename().string() + ".corrupt-" + utc_stamp_for_file_name();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::path target =
            path.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
        std::error_code ec;
        if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
            continue;
        }
        fs::rename(path, target, ec);
        if (ec) {
            return std::nullopt;
        }
        return target;
    }
    return std::nullopt;
}

// The stored value as a string list; elements of another kind are dropped.
std::vector<std::string> read_text_list(const json::value* stored) {
    std::vector<std::string> list;
    if (const auto* elements = stored == nullptr ? nullptr : stored->if_array()) {
        for (const auto& element : *elements) {
            if (const auto* text = element.if_string()) {
                list.emplace_back(*text);
            }
        }
    }
    return list;
}

// The stored value as a port list; numbers and integer texts count, anything
// else is dropped.
std::vector<std::int64_t> read_port_list(const json::value* stored) {
    std::vector<std::int64_t> list;
    if (const auto* elements = stored == nullptr ? nullptr : stored->if_array()) {
        for (const auto& element : *elements) {
            if (auto port = read_integer(&element)) {
                list.push_back(*port);
            }
        }
    }
    return list;
}

template <typename T>
void add_distinct(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

// Stores `document` under `key`: in its place when the key is there, last otherwise.
void put_member(json::object& object, std::string_view key, json::value document) {
    if (json::value* slot = object.if_contains(key)) {
        *slot = std::move(document);
    } else {
        object.emplace(key, std::move(document));
    }
}

}  // namespace

JSONStore::JSONStore(DataPaths paths) : paths_(std::move(paths)) {
    ensure_dirs(paths_);
    for (const auto& slot : DOCUMENTS) {
        _load(this->*slot.document, paths_.*slot.path, slot.make_default());
    }
    _rebuild_blocked_index();
}

JSONStore::~JSONStore() {
    try {
        flush_events();
    } catch (...) {
        // Nothing can be reported from here; the events stay unwritten.
    }
}

void JSONStore::_load(json::value& document, const fs::path& path, json::value fallback) {
    LoadResult loaded = read_json_file(path);
    if (loaded.status == LoadResult::Status::ok && loaded.value.is_object()) {
        document = std::move(loaded.value);
        return;
    }
    if (loaded.status != LoadResult::Status::absent) {
        if (auto moved_to = set_aside(path)) {
            set_aside_.push_back({path, *moved_to});
        }
    }
    document = std::move(fallback);
}

json::object JSONStore::default_config() {
    return json::object{
        {"app_name", "Ondrel"},     {"app_version", "1.1.0 Experimental"},
        {"scan_interval_sec", 5},   {"only_i2p", true},
        {"auto_save_events", true}, {"kill_blocked_connections", false},
        {"theme", "dark"},
    };
}

void JSONStore::persist_all() {
    struct Failure {
        fs::path path;
        std::error_code code;
    };
    std::vector<Failure> failures;
    for (const auto& slot : DOCUMENTS) {
        const fs::path& path = paths_.*slot.path;
        try {
            save_json(path, this->*slot.document);
        } catch (const std::system_error& error) {
            failures.push_back({path, error.code()});
        }
    }
    if (failures.empty()) {
        return;
    }
    std::string message = "could not write ";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        message += (i == 0 ? "" : ", ") + failures[i].path.string() + " (" +
                   failures[i].code.message() + ")";
    }
    throw std::system_error(failures.front().code, message);
}

bool JSONStore::is_blocked(std::string_view ip) const {
    return blocked_ips_.contains(ip);
}

void JSONStore::_rebuild_blocked_index() {
    blocked_ips_.clear();
    for (auto& ip : read_text_list(member_of(&blocklist, "ips"))) {
        blocked_ips_.insert(std::move(ip));
    }
}

std::string JSONStore::get_action_for_peer(std::string_view ip) const {
    if (is_blocked(ip)) {
        return "block";
    }
    if (const auto* action = member_of(member_of(&policies, "peer_actions"), ip)) {
        if (const auto* text = action->if_string()) {
            return std::string(*text);
        }
    }
    return "observe";
}

void JSONStore::set_action_for_peer(std::string_view ip, std::string_view action) {
    // std::string orders by unsigned bytes, which for UTF-8 is code point order.
    std::set<std::string, std::less<>> ips;
    for (auto& listed : read_text_list(member_of(&blocklist, "ips"))) {
        ips.insert(std::move(listed));
    }
    if (action == "block") {
        ips.emplace(ip);
    } else {
        if (auto found = ips.find(ip); found != ips.end()) {
            ips.erase(found);
        }
        object_member(as_object(policies), "peer_actions")[ip] = action;
    }
    json::array sorted;
    sorted.reserve(ips.size());
    for (const auto& listed : ips) {
        sorted.emplace_back(listed);
    }
    put_member(as_object(blocklist), "ips", std::move(sorted));
    _rebuild_blocked_index();
    persist_all();
}

std::string JSONStore::resolve_name_for_ip(std::string_view ip) const {
    if (const auto* names = resolved_names.if_object()) {
        return std::string(read_text(names->if_contains(ip)));
    }
    return "";
}

void JSONStore::save_resolved_name(std::string_view ip, std::string_view name) {
    as_object(resolved_names)[ip] = name;
    if (auto* peer = as_object(peers).if_contains(ip); peer != nullptr && peer->is_object()) {
        peer->get_object()["resolved_name"] = name;
    }
    persist_all();
}

void JSONStore::update_connection_history(const std::string& key, ConnectionRecord& record,
                                          const KeySet& active_last_scan) {
    const std::string& now = record.observed_at;
    json::object& history = as_object(connection_history);
    json::value* slot = history.if_contains(key);
    if (slot == nullptr || !slot->is_object()) {
        json::object fresh{{"first_seen", now},
                           {"last_seen", now},
                           {"seen_count", 0},
                           {"reconnect_count", 0},
                           {"was_active", false}};
        if (slot == nullptr) {
            slot = &history.emplace(key, std::move(fresh)).first->value();
        } else {
            *slot = std::move(fresh);
        }
    }
    json::object& entry = slot->get_object();

    const bool was_active = read_truth(entry.if_contains("was_active"));
    const bool currently_active = ACTIVE_STATES.contains(record.state);
    const std::int64_t seen_count = read_count(entry.if_contains("seen_count"));
    std::int64_t reconnect_count = read_count(entry.if_contains("reconnect_count"));
    if (currently_active && !was_active && !active_last_scan.contains(key) && seen_count > 0) {
        reconnect_count = count_plus_one(reconnect_count);
        entry["reconnect_count"] = reconnect_count;
    }
    entry["last_seen"] = now;
    entry["seen_count"] = count_plus_one(seen_count);
    entry["was_active"] = currently_active;

    // A stored time without an offset is taken as UTC: that is how this
    // program writes every time, so a hand edit that dropped the offset most
    // likely meant UTC too.
    const json::value* stored_first = entry.if_contains("first_seen");
    const auto first_parsed = parse_iso(stored_first);
    const auto first = first_parsed ? first_parsed->instant
                                    : std::chrono::time_point_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now());
    const auto last_parsed = parse_iso(entry.if_contains("last_seen"));
    const auto last = last_parsed ? last_parsed->instant : first;

    const auto* first_text = stored_first == nullptr ? nullptr : stored_first->if_string();
    record.first_seen = first_text == nullptr ? now : std::string(*first_text);
    record.last_seen = now;
    record.duration_seconds = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(last - first).count());
    record.reconnect_count = reconnect_count;
    record.resolved_name = resolve_name_for_ip(peer_ip_for_record(record));
}

void JSONStore::mark_inactive_connections(const KeySet& active_keys) {
    for (auto& member : as_object(connection_history)) {
        auto* entry = member.value().if_object();
        if (entry == nullptr) {
            continue;
        }
        json::value* mark = entry->if_contains("was_active");
        // Most entries are long gone and already clear; skip them before the
        // more costly set lookup.
        if (mark != nullptr && mark->is_bool() && !mark->get_bool()) {
            continue;
        }
        if (active_keys.contains(std::string_view(member.key()))) {
            continue;
        }
        if (mark != nullptr) {
            *mark = false;
        } else {
            entry->emplace("was_active", false);
        }
    }
}

PeerRecord JSONStore::update_peer(const ConnectionRecord& record) {
    const std::string ip = peer_ip_for_record(record);
    const std::string& now = record.observed_at;
    json::object& all_peers = as_object(peers);
    json::value* slot = all_peers.if_contains(ip);

    PeerRecord peer;
    peer.ip = ip;
    peer.last_seen = now;
    if (slot != nullptr && slot->is_object()) {
        const json::value* stored = slot;
        const auto* first_seen = member_of(stored, "first_seen");
        peer.first_seen = first_seen != nullptr && first_seen->is_string()
                              ? std::string(read_text(first_seen))
                              : now;
        peer.states = read_text_list(member_of(stored, "states"));
        peer.local_ports = read_port_list(member_of(stored, "local_ports"));
        peer.remote_ports = read_port_list(member_of(stored, "remote_ports"));
        peer.processes = read_text_list(member_of(stored, "processes"));
        peer.classifications = read_text_list(member_of(stored, "classifications"));
        peer.hit_count = count_plus_one(read_count(member_of(stored, "hit_count")));
        peer.reconnect_count =
            std::max(read_count(member_of(stored, "reconnect_count")), record.reconnect_count);
        peer.notes = std::string(read_text(member_of(stored, "notes")));
    } else {
        peer.first_seen = now;
        peer.hit_count = 1;
        peer.reconnect_count = record.reconnect_count;
    }
    peer.action = get_action_for_peer(ip);
    peer.blocked = is_blocked(ip);
    peer.resolved_name = resolve_name_for_ip(ip);

    add_distinct(peer.states, record.state);
    add_distinct(peer.local_ports, record.local_port);
    add_distinct(peer.remote_ports, record.remote_port);
    add_distinct(peer.processes, record.process_name && !record.process_name->empty()
                                     ? *record.process_name
                                     : std::string("unknown"));
    add_distinct(peer.classifications, record.classification);

    put_member(all_peers, ip, to_json(peer));
    return peer;
}

void JSONStore::save_peer_notes(std::string_view ip, std::string_view notes) {
    json::value* peer = as_object(peers).if_contains(ip);
    if (peer == nullptr || !peer->is_object()) {
        return;
    }
    peer->get_object()["notes"] = notes;
    persist_all();
}

void JSONStore::log_event(const ConnectionRecord& record) {
    json::object& runtime = as_object(state);
    runtime["last_scan"] = utc_now_iso();
    runtime["scan_count"] = count_plus_one(read_count(runtime.if_contains("scan_count")));
    pending_events_.emplace_back(to_json(record));
}

void JSONStore::flush_events() {
    if (pending_events_.empty()) {
        return;
    }
    json::value stored = load_json(paths_.events_path, json::array());
    json::array existing = stored.is_array() ? std::move(stored.get_array()) : json::array();

    // The same file as one capped append per record would leave: the newest
    // EVENTS_MAX_ITEMS of the old items followed by the queued ones.
    const std::size_t total = existing.size() + pending_events_.size();
    const std::size_t dropped = total > EVENTS_MAX_ITEMS ? total - EVENTS_MAX_ITEMS : 0;
    json::array events;
    events.reserve(total - dropped);
    for (std::size_t i = dropped; i < existing.size(); ++i) {
        events.push_back(std::move(existing[i]));
    }
    const std::size_t first_queued = dropped > existing.size() ? dropped - existing.size() : 0;
    for (std::size_t i = first_queued; i < pending_events_.size(); ++i) {
        events.push_back(pending_events_[i]);  // a copy: the queue stays whole until written
    }
    save_json(paths_.events_path, events);
    pending_events_.clear();
}

}  // namespace ondrel
