#include "store/json_store.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "core/lenient_json.hpp"
#include "core/version.hpp"
#include "store/lock_slice.hpp"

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
         return json::value(json::object{
             {"peer_actions", json::object()},
             {"defaults", json::object{{"unknown", action_text(PeerAction::observe)}}}});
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

// Creates the directories before anything is loaded; gives the one the
// journal lives in.
const fs::path& prepared_data_dir(const DataPaths& paths) {
    ensure_dirs(paths);
    return paths.data_dir;
}

// The growing maps are written in slices, so that a compaction never holds
// the store lock for long; the small documents are copied whole.
bool is_growing_map(json::value JSONStore::*document) {
    return document == &JSONStore::peers || document == &JSONStore::connection_history ||
           document == &JSONStore::resolved_names;
}

// A peer's list gets an index for membership once it is this long; a shorter
// one is searched.
constexpr std::size_t INDEXED_LIST_LENGTH = 32;

// The members of a peer entry as update_peer writes them, in order.
enum PeerField : std::size_t {
    IP,
    FIRST_SEEN,
    LAST_SEEN,
    STATES,
    LOCAL_PORTS,
    REMOTE_PORTS,
    PROCESSES,
    CLASSIFICATIONS,
    HIT_COUNT,
    RECONNECT_COUNT,
    ACTION,
    BLOCKED,
    RESOLVED_NAME,
    NOTES,
    PEER_FIELD_COUNT
};

constexpr std::string_view PEER_FIELD_NAMES[PEER_FIELD_COUNT] = {
    "ip",           "first_seen", "last_seen",       "states",    "local_ports",
    "remote_ports", "processes",  "classifications", "hit_count", "reconnect_count",
    "action",       "blocked",    "resolved_name",   "notes",
};

constexpr PeerField PEER_LISTS[] = {STATES, LOCAL_PORTS, REMOTE_PORTS, PROCESSES, CLASSIFICATIONS};

bool is_list_of(const json::value& value, json::kind kind) {
    const json::array* list = value.if_array();
    return list != nullptr &&
           std::all_of(list->begin(), list->end(),
                       [kind](const json::value& element) { return element.kind() == kind; });
}

// Whether a stored entry has exactly the form that update_peer writes for
// `ip`: then changing it in place gives what rebuilding it would.
bool in_written_form(const json::object& entry, std::string_view ip) {
    if (entry.size() != PEER_FIELD_COUNT) {
        return false;
    }
    const json::key_value_pair* fields = entry.begin();
    for (std::size_t i = 0; i < PEER_FIELD_COUNT; ++i) {
        if (fields[i].key() != PEER_FIELD_NAMES[i]) {
            return false;
        }
    }
    auto is = [fields](PeerField field, json::kind kind) {
        return fields[field].value().kind() == kind;
    };
    const json::string* stored_ip = fields[IP].value().if_string();
    return stored_ip != nullptr && *stored_ip == ip && is(FIRST_SEEN, json::kind::string) &&
           is(LAST_SEEN, json::kind::string) &&
           is_list_of(fields[STATES].value(), json::kind::string) &&
           is_list_of(fields[LOCAL_PORTS].value(), json::kind::int64) &&
           is_list_of(fields[REMOTE_PORTS].value(), json::kind::int64) &&
           is_list_of(fields[PROCESSES].value(), json::kind::string) &&
           is_list_of(fields[CLASSIFICATIONS].value(), json::kind::string) &&
           is(HIT_COUNT, json::kind::int64) && is(RECONNECT_COUNT, json::kind::int64) &&
           is(ACTION, json::kind::string) && is(BLOCKED, json::kind::bool_) &&
           is(RESOLVED_NAME, json::kind::string) && is(NOTES, json::kind::string);
}

// A stored peer entry read the way update_peer reads it before adding a record.
PeerRecord read_peer_entry(const json::value& stored, std::string_view ip,
                           const std::string& when_unknown) {
    PeerRecord peer;
    peer.ip = ip;
    const auto* first_seen = member_of(&stored, "first_seen");
    peer.first_seen = first_seen != nullptr && first_seen->is_string()
                          ? std::string(read_text(first_seen))
                          : when_unknown;
    peer.last_seen = std::string(read_text(member_of(&stored, "last_seen")));
    peer.states = read_text_list(member_of(&stored, "states"));
    peer.local_ports = read_port_list(member_of(&stored, "local_ports"));
    peer.remote_ports = read_port_list(member_of(&stored, "remote_ports"));
    peer.processes = read_text_list(member_of(&stored, "processes"));
    peer.classifications = read_text_list(member_of(&stored, "classifications"));
    peer.hit_count = read_count(member_of(&stored, "hit_count"));
    peer.reconnect_count = read_count(member_of(&stored, "reconnect_count"));
    peer.action = std::string(read_text(member_of(&stored, "action")));
    peer.blocked = read_truth(member_of(&stored, "blocked"));
    peer.resolved_name = std::string(read_text(member_of(&stored, "resolved_name")));
    peer.notes = std::string(read_text(member_of(&stored, "notes")));
    return peer;
}

// Appends `"name":` to a journal line, after a comma unless it is the first member.
void open_line_member(std::string& line, std::string_view name) {
    if (line.size() > 1) {
        line += ',';
    }
    line += to_json_line(json::string(name));
    line += ':';
}

// Ends a journal line with the logged records, each with its ordinal.
void close_journal_line(std::string& line, const std::vector<LoggedEvent>& events) {
    if (!events.empty()) {
        open_line_member(line, "events");
        line += '[';
        for (std::size_t i = 0; i < events.size(); ++i) {
            line += i == 0 ? "[" : ",[";
            line += std::to_string(events[i].ordinal);
            line += ',';
            line += to_json_line(*events[i].record);
            line += ']';
        }
        line += ']';
    }
    line += '}';
}

// Whether a peer's stored last sighting is later than a record's. "Apply to
// Selected" hands in the record of a row that may be cycles old, and must not
// move the sighting back. Times in the written form sort as texts, so the
// parse runs only for the rare pair where the stored text sorts later.
bool seen_later(std::string_view stored, std::string_view observed) {
    if (stored <= observed) {
        return false;
    }
    const std::optional<ParsedTime> stored_time = parse_iso(stored);
    const std::optional<ParsedTime> observed_time = parse_iso(observed);
    return stored_time && observed_time && stored_time->instant > observed_time->instant;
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

JSONStore::JSONStore(DataPaths paths)
    : paths_(std::move(paths)), journal_(prepared_data_dir(paths_)) {
    for (const auto& slot : DOCUMENTS) {
        _load(this->*slot.document, paths_.*slot.path, slot.make_default());
    }
    _load_events();
    _load_activity();
    _replay_journal();
    _rebuild_blocked_index();
    _rebuild_active_history();
    _rebuild_peer_history();
}

void JSONStore::_set_aside(const fs::path& path) {
    if (auto moved_to = set_aside(path)) {
        set_aside_.push_back({path, *moved_to});
    }
}

void JSONStore::_load(json::value& document, const fs::path& path, json::value fallback,
                      json::kind kind) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    LoadResult loaded = read_json_file(path);
    if (loaded.status == LoadResult::Status::ok && loaded.value.kind() == kind) {
        document = std::move(loaded.value);
        document_bytes_ += ec ? 0 : size;
        return;
    }
    if (loaded.status != LoadResult::Status::absent) {
        _set_aside(path);
    }
    document = std::move(fallback);
}

void JSONStore::_load_events() {
    // A file that is unreadable or not an array is set aside like a document,
    // since the next compaction would write over its records; the events
    // start afresh.
    json::value loaded;
    _load(loaded, paths_.events_path, json::array(), json::kind::array);
    json::array& records = loaded.get_array();
    const std::size_t first =
        records.size() > EVENTS_MAX_ITEMS ? records.size() - EVENTS_MAX_ITEMS : 0;
    for (std::size_t i = first; i < records.size(); ++i) {
        events_.push_back({0, std::make_shared<const json::value>(std::move(records[i]))});
    }
}

void JSONStore::_load_activity() {
    json::value loaded;
    _load(loaded, paths_.activity_path, json::array(), json::kind::array);
    activity_.load(loaded.get_array());
}

json::object JSONStore::default_config() {
    return json::object{
        {"app_name", APP_NAME}, {"app_version", APP_VERSION}, {"scan_interval_sec", 5},
        {"only_i2p", true},     {"auto_save_events", true},   {"kill_blocked_connections", false},
        {"theme", "dark"},
    };
}

void ChangedKeys::add(std::string_view key) {
    if (!seen_.contains(key)) {
        seen_.emplace(key);
        order_.emplace_back(key);
    }
}

bool StoreChanges::empty() const {
    return history.empty() && peers.empty() && names.empty() && actions.empty() && !blocklist &&
           !config && !state && activity.empty() && events.empty();
}

void StoreChanges::merge(StoreChanges later) {
    for (auto keys : {&StoreChanges::history, &StoreChanges::peers, &StoreChanges::names,
                      &StoreChanges::actions}) {
        for (const std::string& key : (later.*keys).keys()) {
            (this->*keys).add(key);
        }
    }
    blocklist = blocklist || later.blocklist;
    config = config || later.config;
    state = state || later.state;
    activity.merge(later.activity);
    events.insert(events.end(), std::make_move_iterator(later.events.begin()),
                  std::make_move_iterator(later.events.end()));
}

// The journal's events at start-up, placed after the tail of events.json in
// the order they were logged, which is the order of their ordinals. The lines
// need not hold them in that order: the events of a cycle whose append failed
// are written by a later commit, possibly behind a line of newer ones. So any
// ordinal not seen yet is taken wherever it stands, and one seen before (a
// line applied a second time) brings nothing new.
//
// A compaction cut short may have written events.json with some of them in
// it already: the newest journal event equal to the file's last record marks
// where the file ends. (No two logged records are equal unless one cycle
// logged the same socket twice, and a cycle's records share one journal line.)
struct EventReplay {
    std::shared_ptr<const json::value> file_last;
    // The newest events by ordinal, at most as many as events.json keeps. Two
    // events share an ordinal only once the count has reached its largest
    // value (a hand-edited or damaged count), so equal ordinals keep the order
    // in which they were logged.
    std::multimap<std::int64_t, std::shared_ptr<const json::value>> newest;
    std::optional<std::int64_t> file_ends_at;
    std::optional<std::int64_t> last_ordinal;

    void add(std::int64_t ordinal, json::value& record) {
        last_ordinal = std::max(last_ordinal.value_or(ordinal), ordinal);
        if (file_last && record == *file_last) {
            file_ends_at = std::max(file_ends_at.value_or(ordinal), ordinal);
        }
        // Older than every event kept, once they are as many as the file
        // keeps: dropped, or dropped already.
        if (newest.size() == EVENTS_MAX_ITEMS && ordinal < newest.begin()->first) {
            return;
        }
        // The same event again is a line applied a second time.
        const auto [same_first, same_end] = newest.equal_range(ordinal);
        if (std::any_of(same_first, same_end,
                        [&record](const auto& kept) { return *kept.second == record; })) {
            return;
        }
        // Nearly always the newest so far: the hint makes that insertion cheap.
        newest.emplace_hint(newest.end(), ordinal,
                            std::make_shared<const json::value>(std::move(record)));
        if (newest.size() > EVENTS_MAX_ITEMS) {
            newest.erase(newest.begin());
        }
    }
};

void JSONStore::_apply_line(json::object& line, EventReplay& replay) {
    auto put_entries = [&line](std::string_view name, json::value& document) {
        json::value* entries = line.if_contains(name);
        if (entries == nullptr || !entries->is_object()) {
            return;
        }
        for (json::key_value_pair& entry : entries->get_object()) {
            put_member(as_object(document), entry.key(), std::move(entry.value()));
        }
    };
    put_entries("connection_history", connection_history);
    put_entries("peers", peers);
    put_entries("resolved_names", resolved_names);
    if (json::value* actions = line.if_contains("peer_actions"); actions && actions->is_object()) {
        for (json::key_value_pair& action : actions->get_object()) {
            object_member(as_object(policies), "peer_actions")[action.key()] =
                std::move(action.value());
        }
    }
    for (auto [name, document] : {std::pair{"blocklist", &blocklist}, std::pair{"config", &config},
                                  std::pair{"state", &state}}) {
        if (json::value* whole = line.if_contains(name); whole && whole->is_object()) {
            *document = std::move(*whole);
        }
    }
    if (json::value* points = line.if_contains("activity"); points && points->is_array()) {
        for (const json::value& stored : points->get_array()) {
            if (std::optional<ActivityPoint> point = read_activity_point(stored)) {
                activity_.put(*point);
                ++activity_changes_;
            }
        }
    }
    if (json::value* events = line.if_contains("events"); events && events->is_array()) {
        for (json::value& event : events->get_array()) {
            json::array* pair = event.if_array();
            if (pair == nullptr || pair->size() != 2 || !(*pair)[1].is_object()) {
                continue;
            }
            if (auto ordinal = read_integer(&(*pair)[0])) {
                replay.add(*ordinal, (*pair)[1]);
            }
        }
    }
}

void JSONStore::_replay_journal() {
    EventReplay replay;
    if (!events_.empty()) {
        replay.file_last = events_.back().record;
    }
    const std::vector<fs::path> files = journal_.files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const JournalFileEnd end = read_journal_file(files[i], [&](json::object& line) {
            _apply_line(line, replay);
            replayed_ = true;
        });
        if (!end.whole) {
            _set_aside_damaged_journal(files, i, end.applied_bytes);
            replayed_ = true;
            break;
        }
        if (i + 1 == files.size()) {
            journal_.keep_replayed(end.applied_bytes);
        }
    }
    last_ordinal_ = replay.last_ordinal.value_or(0);
    for (auto& [ordinal, record] : replay.newest) {
        if (!replay.file_ends_at || ordinal > *replay.file_ends_at) {
            events_.push_back({ordinal, std::move(record)});
            ++events_logged_;
        }
    }
    while (events_.size() > EVENTS_MAX_ITEMS) {
        events_.pop_front();
    }
}

void JSONStore::_set_aside_damaged_journal(const std::vector<fs::path>& files, std::size_t damaged,
                                           std::uint64_t applied_bytes) {
    // The damaged file and every later one stay for the user; the lines that
    // were applied stay in the journal, so that memory is on disk as before.
    std::string applied;
    {
        std::ifstream file(files[damaged], std::ios::binary);
        applied.resize(applied_bytes);
        file.read(applied.data(), static_cast<std::streamsize>(applied_bytes));
        applied.resize(static_cast<std::size_t>(file.gcount()));
    }
    for (std::size_t later = damaged; later < files.size(); ++later) {
        std::error_code ec;
        if (fs::exists(files[later], ec)) {
            _set_aside(files[later]);
        }
    }
    try {
        ReplacingFile file(files[damaged]);
        file.write(applied);
        file.commit();
    } catch (const std::system_error&) {
        // The lines are still in the file set aside, and the compaction after
        // start-up writes what they said into the documents.
    }
}

void JSONStore::_rebuild_peer_history() {
    peer_history_.clear();
    const json::object& history = as_object(connection_history);
    for (std::size_t position = 0; position < history.size(); ++position) {
        const std::string_view ip = peer_ip_for_key(history.begin()[position].key());
        peer_history_[std::string(ip)].push_back(static_cast<std::uint32_t>(position));
    }
}

std::vector<PresenceSpan> JSONStore::peer_presence(std::string_view ip) const {
    std::vector<PresenceSpan> spans;
    const auto found = peer_history_.find(ip);
    const json::object* history = connection_history.if_object();
    if (found == peer_history_.end() || history == nullptr) {
        return spans;
    }
    auto seconds = [](const std::optional<ParsedTime>& time) {
        return std::chrono::floor<std::chrono::seconds>(time->instant).time_since_epoch().count();
    };
    for (std::uint32_t position : found->second) {
        if (position >= history->size()) {
            continue;
        }
        const json::value& entry = history->begin()[position].value();
        const std::optional<ParsedTime> first = parse_iso(member_of(&entry, "first_seen"));
        const std::optional<ParsedTime> last = parse_iso(member_of(&entry, "last_seen"));
        if (first && last && first->instant <= last->instant) {
            spans.push_back({seconds(first), seconds(last)});
        }
    }
    return spans;
}

void JSONStore::record_activity(const ActivityPoint& cycle) {
    activity_.add_cycle(cycle);
    changes_.activity.insert(cycle.minute);
    ++activity_changes_;
}

void JSONStore::_rebuild_active_history() {
    active_history_.clear();
    for (const json::key_value_pair& member : as_object(connection_history)) {
        const json::object* entry = member.value().if_object();
        if (entry == nullptr) {
            continue;
        }
        const json::value* mark = entry->if_contains("was_active");
        if (mark == nullptr || !mark->is_bool() || mark->get_bool()) {
            active_history_.emplace(member.key());
        }
    }
}

std::string JSONStore::_open_journal_line(const StoreChanges& changes) const {
    std::string line = "{";
    auto write_entries = [&line](std::string_view name, const ChangedKeys& keys,
                                 const json::value* document) {
        const json::object* entries = document == nullptr ? nullptr : document->if_object();
        if (keys.empty() || entries == nullptr) {
            return;
        }
        open_line_member(line, name);
        line += '{';
        bool first = true;
        for (const std::string& key : keys.keys()) {
            const json::value* value = entries->if_contains(key);
            if (value == nullptr) {
                continue;
            }
            line += first ? "" : ",";
            first = false;
            line += to_json_line(json::string(key));
            line += ':';
            line += to_json_line(*value);
        }
        line += '}';
    };
    write_entries("connection_history", changes.history, &connection_history);
    write_entries("peers", changes.peers, &peers);
    write_entries("resolved_names", changes.names, &resolved_names);
    write_entries("peer_actions", changes.actions, member_of(&policies, "peer_actions"));
    for (auto [name, changed, document] : {std::tuple{"blocklist", changes.blocklist, &blocklist},
                                           std::tuple{"config", changes.config, &config},
                                           std::tuple{"state", changes.state, &state}}) {
        if (changed) {
            open_line_member(line, name);
            line += to_json_line(*document);
        }
    }
    if (!changes.activity.empty()) {
        open_line_member(line, "activity");
        line += '[';
        bool first = true;
        for (std::int64_t minute : changes.activity) {
            // A point dropped since, a week old, has nothing left to say.
            if (const ActivityPoint* point = activity_.find(minute)) {
                line += first ? "" : ",";
                first = false;
                line += to_json_line(to_json(*point));
            }
        }
        line += ']';
    }
    return line;
}

std::size_t JSONStore::commit(std::unique_lock<std::mutex>& hold) {
    if (changes_.empty()) {
        hold.unlock();
        return 0;
    }
    StoreChanges taken = std::exchange(changes_, StoreChanges());
    // The entries can change once the lock is released; the logged records
    // cannot, so their text, most of the line, is made after it.
    std::string line = _open_journal_line(taken);
    const std::uint64_t place = journal_.reserve();
    hold.unlock();
    close_journal_line(line, taken.events);
    try {
        journal_.append(place, line);
    } catch (const std::system_error&) {
        hold.lock();
        taken.merge(std::exchange(changes_, StoreChanges()));
        changes_ = std::move(taken);
        hold.unlock();
        throw;
    }
    return line.size() + 1;
}

void JSONStore::_write_documents(std::uint64_t& bytes) {
    struct Failure {
        fs::path path;
        std::error_code code;
    };
    std::vector<Failure> failures;
    auto write = [&](const fs::path& path, const json::value& document) {
        try {
            const std::string text = to_json_text(document);
            ReplacingFile file(path);
            file.write(text);
            file.commit();
            bytes += text.size();
        } catch (const std::system_error& error) {
            failures.push_back({path, error.code()});
        }
    };
    for (const auto& slot : DOCUMENTS) {
        write(paths_.*slot.path, this->*slot.document);
    }
    if (events_logged_ != events_written_) {
        json::array events;
        events.reserve(events_.size());
        for (const LoggedEvent& event : events_) {
            events.push_back(*event.record);
        }
        const std::size_t failed_before = failures.size();
        write(paths_.events_path, events);
        if (failures.size() == failed_before) {
            events_written_ = events_logged_;
        }
    }
    if (activity_changes_ != activity_written_) {
        const std::size_t failed_before = failures.size();
        write(paths_.activity_path, to_json(activity_.points()));
        if (failures.size() == failed_before) {
            activity_written_ = activity_changes_;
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

void JSONStore::persist_all() {
    journal_.wait_idle();
    const std::vector<fs::path> segments = journal_.rotate();
    std::uint64_t bytes = 0;
    _write_documents(bytes);
    // The documents hold everything now: the journal's lines and what no
    // commit has written yet.
    journal_.remove(segments);
    changes_ = StoreChanges();
    document_bytes_ = bytes;
}

CompactionReport JSONStore::compact(std::mutex& store_lock, const std::atomic<bool>& cancelled) {
    using Clock = std::chrono::steady_clock;
    CompactionReport report;
    auto held_since = [&report](Clock::time_point start) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        report.longest_hold_ms = std::max(report.longest_hold_ms, ms);
    };

    // The snapshot: the journal's files up to now, which the documents will
    // make redundant, copies of the small documents and the newest events.
    std::vector<fs::path> segments;
    std::array<json::value, DOCUMENTS.size()> copies;
    std::vector<std::shared_ptr<const json::value>> events;
    std::uint64_t events_through = 0;
    bool events_due = false;
    std::vector<ActivityPoint> activity;
    std::uint64_t activity_through = 0;
    bool activity_due = false;
    {
        std::lock_guard<std::mutex> hold(store_lock);
        const Clock::time_point start = Clock::now();
        segments = journal_.rotate();
        for (std::size_t i = 0; i < DOCUMENTS.size(); ++i) {
            if (!is_growing_map(DOCUMENTS[i].document)) {
                copies[i] = this->*DOCUMENTS[i].document;
            }
        }
        events_through = events_logged_;
        events_due = events_through != events_written_;
        activity_through = activity_changes_;
        activity_due = activity_through != activity_written_;
        if (activity_due) {
            activity = activity_.points();
        }
        if (events_due) {
            events.reserve(events_.size());
            for (const LoggedEvent& event : events_) {
                events.push_back(event.record);
            }
        }
        held_since(start);
    }

    // The growing maps are read in slices: an entry that changes meanwhile is
    // written with a newer value, which the journal's newer file also holds,
    // so a replay over these files still ends at the same state. Before each
    // rename, every line that such a value came from is on disk.
    for (std::size_t i = 0; i < DOCUMENTS.size(); ++i) {
        const fs::path& path = paths_.*DOCUMENTS[i].path;
        ReplacingFile file(path);
        std::string text;
        if (!is_growing_map(DOCUMENTS[i].document)) {
            text = to_json_text(copies[i]);
        } else {
            ObjectTextWriter writer(text);
            std::size_t next = 0;
            for (bool done = false; !done;) {
                if (cancelled.load()) {
                    return report;
                }
                {
                    std::lock_guard<std::mutex> hold(store_lock);
                    const LockSlice slice;
                    const json::object& entries = as_object(this->*DOCUMENTS[i].document);
                    while (next < entries.size()) {
                        const json::key_value_pair& entry = entries.begin()[next++];
                        writer.member(entry.key(), entry.value());
                        if (slice.over(next)) {
                            break;
                        }
                    }
                    done = next >= entries.size();
                    held_since(slice.start());
                }
                file.write(text);
                report.bytes += text.size();
                text.clear();
            }
            writer.close();
        }
        file.write(text);
        report.bytes += text.size();
        journal_.wait_idle();
        file.commit();
    }

    // A file kept whole, written from its copy, then marked written up to
    // the changes the copy holds.
    auto write_copy = [&](const fs::path& path, const json::value& copy, std::uint64_t& written,
                          std::uint64_t through) {
        const std::string text = to_json_text(copy);
        ReplacingFile file(path);
        file.write(text);
        file.commit();
        report.bytes += text.size();
        std::lock_guard<std::mutex> hold(store_lock);
        written = std::max(written, through);
    };
    if (events_due) {
        json::array records;
        records.reserve(events.size());
        for (const auto& record : events) {
            records.push_back(*record);
        }
        write_copy(paths_.events_path, records, events_written_, events_through);
    }
    if (activity_due) {
        write_copy(paths_.activity_path, to_json(activity), activity_written_, activity_through);
    }

    journal_.remove(segments);
    document_bytes_ = report.bytes;
    report.completed = true;
    return report;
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
        return std::string(action_text(PeerAction::block));
    }
    if (const auto* action = member_of(member_of(&policies, "peer_actions"), ip)) {
        if (const auto* text = action->if_string()) {
            return std::string(*text);
        }
    }
    return std::string(action_text(PeerAction::observe));
}

void JSONStore::set_action_for_peer(std::string_view ip, PeerAction action) {
    // std::string orders by unsigned bytes, which for UTF-8 is code point order.
    std::set<std::string, std::less<>> ips;
    for (auto& listed : read_text_list(member_of(&blocklist, "ips"))) {
        ips.insert(std::move(listed));
    }
    if (action == PeerAction::block) {
        ips.emplace(ip);
    } else {
        if (auto found = ips.find(ip); found != ips.end()) {
            ips.erase(found);
        }
        object_member(as_object(policies), "peer_actions")[ip] = action_text(action);
        changes_.actions.add(ip);
    }
    json::array sorted;
    sorted.reserve(ips.size());
    for (const auto& listed : ips) {
        sorted.emplace_back(listed);
    }
    put_member(as_object(blocklist), "ips", std::move(sorted));
    _rebuild_blocked_index();
    changes_.blocklist = true;
}

std::string JSONStore::resolve_name_for_ip(std::string_view ip) const {
    if (const auto* names = resolved_names.if_object()) {
        return std::string(read_text(names->if_contains(ip)));
    }
    return "";
}

void JSONStore::save_resolved_name(std::string_view ip, std::string_view name) {
    as_object(resolved_names)[ip] = name;
    changes_.names.add(ip);
    if (auto* peer = as_object(peers).if_contains(ip); peer != nullptr && peer->is_object()) {
        peer->get_object()["resolved_name"] = name;
        changes_.peers.add(ip);
    }
}

bool JSONStore::update_connection_history(const std::string& key, ConnectionRecord& record,
                                          const KeySet& active_last_scan) {
    TimeText::Buffer now_buffer;
    const std::string_view now = record.observed_at.view(now_buffer);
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
            peer_history_[peer_ip_for_record(record)].push_back(
                static_cast<std::uint32_t>(history.size() - 1));
        } else {
            *slot = std::move(fresh);
        }
    }
    json::object& entry = slot->get_object();

    const bool was_active = read_truth(entry.if_contains("was_active"));
    const bool currently_active = ACTIVE_STATES.contains(record.state.str());
    const std::int64_t seen_count = read_count(entry.if_contains("seen_count"));
    std::int64_t reconnect_count = read_count(entry.if_contains("reconnect_count"));
    const bool reconnected =
        currently_active && !was_active && !active_last_scan.contains(key) && seen_count > 0;
    if (reconnected) {
        reconnect_count = count_plus_one(reconnect_count);
        entry["reconnect_count"] = reconnect_count;
    }
    entry["last_seen"] = now;
    entry["seen_count"] = count_plus_one(seen_count);
    entry["was_active"] = currently_active;
    changes_.history.add(key);
    if (currently_active) {
        active_history_.insert(key);
    } else if (auto found = active_history_.find(std::string_view(key));
               found != active_history_.end()) {
        active_history_.erase(found);
    }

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
    record.first_seen =
        first_text == nullptr ? record.observed_at : TimeText(std::string_view(*first_text));
    record.last_seen = record.observed_at;
    record.duration_seconds = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(last - first).count());
    record.reconnect_count = reconnect_count;
    record.resolved_name = resolve_name_for_ip(peer_ip_for_record(record));
    return reconnected;
}

void JSONStore::mark_inactive_connections(const KeySet& active_keys) {
    // Only entries not yet marked inactive can change, and they are few: the
    // connections of the last scans, not the whole history.
    json::object& history = as_object(connection_history);
    for (auto it = active_history_.begin(); it != active_history_.end();) {
        if (active_keys.contains(std::string_view(*it))) {
            ++it;
            continue;
        }
        json::value* stored = history.if_contains(*it);
        if (json::object* entry = stored == nullptr ? nullptr : stored->if_object()) {
            if (json::value* mark = entry->if_contains("was_active")) {
                *mark = false;
            } else {
                entry->emplace("was_active", false);
            }
            changes_.history.add(*it);
        }
        it = active_history_.erase(it);
    }
}

bool JSONStore::update_peer(const ConnectionRecord& record) {
    const std::string ip = peer_ip_for_record(record);
    json::object& all_peers = as_object(peers);
    json::value* slot = all_peers.if_contains(ip);
    changes_.peers.add(ip);
    const bool is_new = slot == nullptr || !slot->is_object();
    if (!is_new && _update_peer_in_place(slot->get_object(), record, ip)) {
        return false;
    }

    // A new peer, or an entry in another form (a hand edit): rebuilt whole.
    const std::string now = record.observed_at.str();
    PeerRecord peer;
    if (!is_new) {
        peer = read_peer_entry(*slot, ip, now);
        peer.hit_count = count_plus_one(peer.hit_count);
        peer.reconnect_count = std::max(peer.reconnect_count, record.reconnect_count);
    } else {
        peer.ip = ip;
        peer.first_seen = now;
        peer.hit_count = 1;
        peer.reconnect_count = record.reconnect_count;
    }
    if (is_new || !seen_later(peer.last_seen, now)) {
        peer.last_seen = now;
    }
    peer.action = get_action_for_peer(ip);
    peer.blocked = is_blocked(ip);
    peer.resolved_name = resolve_name_for_ip(ip);

    add_distinct(peer.states, record.state.str());
    add_distinct(peer.local_ports, record.local_port);
    add_distinct(peer.remote_ports, record.remote_port);
    add_distinct(peer.processes, record.process_name && !record.process_name->empty()
                                     ? record.process_name->str()
                                     : std::string("unknown"));
    add_distinct(peer.classifications, record.classification.str());

    put_member(all_peers, ip, to_json(peer));
    peer_values_.erase(ip);
    canonical_peers_.insert(ip);
    return is_new;
}

bool JSONStore::_update_peer_in_place(json::object& entry, const ConnectionRecord& record,
                                      const std::string& ip) {
    if (!canonical_peers_.contains(std::string_view(ip))) {
        if (!in_written_form(entry, ip)) {
            return false;
        }
        canonical_peers_.insert(ip);
    }
    json::key_value_pair* fields = entry.begin();
    auto list = [fields](PeerField field) -> json::array& {
        return fields[field].value().get_array();
    };

    // Long lists get an index, built once from the stored values.
    PeerValues* index = nullptr;
    if (auto found = peer_values_.find(ip); found != peer_values_.end()) {
        index = &found->second;
    } else if (std::any_of(std::begin(PEER_LISTS), std::end(PEER_LISTS), [&](PeerField field) {
                   return list(field).size() >= INDEXED_LIST_LENGTH;
               })) {
        index = &peer_values_[ip];
        for (auto [field, tag] :
             {std::pair{STATES, 's'}, std::pair{PROCESSES, 'p'}, std::pair{CLASSIFICATIONS, 'c'}}) {
            for (const json::value& value : list(field)) {
                index->texts.insert(tag + std::string(value.get_string()));
            }
        }
        for (auto [field, bit] : {std::pair{LOCAL_PORTS, 1}, std::pair{REMOTE_PORTS, 2}}) {
            for (const json::value& value : list(field)) {
                index->ports[value.get_int64()] |= static_cast<std::uint8_t>(bit);
            }
        }
    }
    auto add_text = [&](PeerField field, char tag, std::string_view value) {
        json::array& values = list(field);
        if (index != nullptr) {
            if (index->texts.insert(tag + std::string(value)).second) {
                values.emplace_back(value);
            }
        } else if (std::none_of(values.begin(), values.end(), [value](const json::value& stored) {
                       return stored.get_string() == value;
                   })) {
            values.emplace_back(value);
        }
    };
    auto add_port = [&](PeerField field, std::uint8_t bit, std::int64_t port) {
        json::array& values = list(field);
        if (index != nullptr) {
            std::uint8_t& bits = index->ports[port];
            if ((bits & bit) == 0) {
                bits |= bit;
                values.emplace_back(port);
            }
        } else if (std::none_of(values.begin(), values.end(), [port](const json::value& stored) {
                       return stored.get_int64() == port;
                   })) {
            values.emplace_back(port);
        }
    };

    TimeText::Buffer buffer;
    const std::string_view observed = record.observed_at.view(buffer);
    if (!seen_later(fields[LAST_SEEN].value().get_string(), observed)) {
        fields[LAST_SEEN].value() = observed;
    }
    add_text(STATES, 's', record.state);
    add_port(LOCAL_PORTS, 1, record.local_port);
    add_port(REMOTE_PORTS, 2, record.remote_port);
    add_text(PROCESSES, 'p',
             record.process_name && !record.process_name->empty() ? record.process_name->view()
                                                                  : std::string_view("unknown"));
    add_text(CLASSIFICATIONS, 'c', record.classification);
    fields[HIT_COUNT].value() = count_plus_one(fields[HIT_COUNT].value().get_int64());
    fields[RECONNECT_COUNT].value() =
        std::max(fields[RECONNECT_COUNT].value().get_int64(), record.reconnect_count);
    fields[ACTION].value() = get_action_for_peer(ip);
    fields[BLOCKED].value() = is_blocked(ip);
    fields[RESOLVED_NAME].value() = resolve_name_for_ip(ip);
    return true;
}

std::optional<PeerRecord> JSONStore::peer(std::string_view ip) const {
    const json::value* stored = member_of(&peers, ip);
    if (stored == nullptr || !stored->is_object()) {
        return std::nullopt;
    }
    return read_peer_entry(*stored, ip, "");
}

void JSONStore::save_peer_notes(std::string_view ip, std::string_view notes) {
    json::value* peer = as_object(peers).if_contains(ip);
    if (peer == nullptr || !peer->is_object()) {
        return;
    }
    peer->get_object()["notes"] = notes;
    changes_.peers.add(ip);
}

bool JSONStore::documents_missing() const {
    return std::any_of(DOCUMENTS.begin(), DOCUMENTS.end(), [this](const DocumentSlot& slot) {
        std::error_code ec;
        return !fs::exists(paths_.*slot.path, ec);
    });
}

void JSONStore::write_missing_documents(std::mutex& store_lock) {
    for (const DocumentSlot& slot : DOCUMENTS) {
        std::error_code ec;
        if (fs::exists(paths_.*slot.path, ec)) {
            continue;
        }
        json::value copy;
        {
            std::lock_guard<std::mutex> hold(store_lock);
            journal_.wait_idle();  // what the copy holds is in the journal already
            copy = this->*slot.document;
        }
        save_json(paths_.*slot.path, copy);
    }
}

json::object& JSONStore::edit_config() {
    changes_.config = true;
    if (!config.is_object()) {
        config = default_config();
    }
    return config.get_object();
}

void JSONStore::log_event(const ConnectionRecord& record) {
    json::object& runtime = as_object(state);
    runtime["last_scan"] = utc_now_iso();
    runtime["scan_count"] = count_plus_one(read_count(runtime.if_contains("scan_count")));
    // The ordinal is the new scan_count, unless a hand-edited count went back:
    // ordinals only grow, so that a replay never takes a new record for one
    // it has applied already.
    const std::int64_t ordinal =
        std::max(runtime["scan_count"].as_int64(), count_plus_one(last_ordinal_));
    last_ordinal_ = ordinal;
    LoggedEvent event{ordinal, std::make_shared<const json::value>(to_json(record))};
    events_.push_back(event);
    if (events_.size() > EVENTS_MAX_ITEMS) {
        events_.pop_front();
    }
    changes_.state = true;
    changes_.events.push_back(std::move(event));
    ++events_logged_;
}

}  // namespace ondrel
