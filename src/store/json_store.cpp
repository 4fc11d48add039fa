/*
 * Holds the stored documents in memory, with indexes derived from them, and turns each batch of
 * changes into one journal line. Construction loads the documents, replays the journal over them
 * and only then builds the indexes and settings. After that, each mutator updates a document or
 * table, any index that depends on it, and the pending `changes_`. A commit has two halves:
 * begin_commit takes the pending changes and reserves a journal place while the store is held, and
 * finish_commit completes and writes the line without touching the tables. Changes whose line
 * could not be written go back through restore_changes, so that a later commit carries them.
 */
#include "store/json_store.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "core/lenient_json.hpp"
#include "core/version.hpp"
#include "store/documents.hpp"

namespace ondrel {

namespace fs = std::filesystem;
namespace json = boost::json;

// Matched exactly, case included, against a record's state. Both "ESTAB" and "ESTABLISHED" are
// listed, so either spelling counts; any state outside the set makes update_connection_history
// treat the sighting as inactive.
const std::unordered_set<std::string> ACTIVE_STATES = {
    "ESTAB", "SYN_RECV", "SYN_SENT", "FIN_WAIT1", "FIN_WAIT2", "CLOSE_WAIT", "ESTABLISHED",
};

using Holder = DocumentSlot::Holder;

// The order is that of loading and of reporting unreadable files. The peers and the history have
// no JSON document member, hence the null pointers: the holder must be checked before `document`
// is dereferenced. Defaults are functions so that each load gets a value of its own.
const std::array<DocumentSlot, 7> DOCUMENTS = {{
    {Holder::peers, nullptr, &DataPaths::peers_path, [] { return json::value(json::object()); }},
    {Holder::json, &JSONStore::blocklist, &DataPaths::blocklist_path,
     [] {
         return json::value(json::object{{"ips", json::array()}});
     }},
    {Holder::json, &JSONStore::policies, &DataPaths::policies_path,
     [] {
         return json::value(json::object{
             {"peer_actions", json::object()},
             {"defaults", json::object{{"unknown", action_text(PeerAction::observe)}}}});
     }},
    {Holder::json, &JSONStore::config, &DataPaths::config_path,
     [] { return json::value(JSONStore::default_config()); }},
    {Holder::json, &JSONStore::state, &DataPaths::state_path,
     [] {
         return json::value(json::object{{"last_scan", nullptr}, {"scan_count", 0}});
     }},
    {Holder::history, nullptr, &DataPaths::connection_history_path,
     [] { return json::value(json::object()); }},
    {Holder::json, &JSONStore::resolved_names, &DataPaths::resolved_names_path,
     [] { return json::value(json::object()); }},
}};

// True for the peers, the history and the resolved names, which gain a member per address or
// connection; the other documents in the table give false.
bool is_growing_map(const DocumentSlot& slot) {
    return slot.holder != Holder::json || slot.document == &JSONStore::resolved_names;
}

// Whatever a document that is no object held is discarded here, so a caller that only reads should
// test with if_object instead. The reference lasts only until the document is given another value.
json::object& as_object(json::value& document) {
    if (!document.is_object()) {
        document.emplace_object();
    }
    return document.get_object();
}

// An existing member is assigned in place and keeps its position. emplace alone would not do,
// since it leaves a key that is already there unchanged.
void put_member(json::object& object, std::string_view key, json::value value) {
    if (json::value* slot = object.if_contains(key)) {
        *slot = std::move(value);
    } else {
        object.emplace(key, std::move(value));
    }
}

namespace {

// The stored value as a string list; elements of another kind are dropped.
std::vector<std::string> read_text_list(const json::value* stored) {
    // A missing value or one that is no array gives an empty list. Order and duplicates are kept:
    // ["b", 7, "b"] reads as b, b.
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

// Creates the directories before anything is loaded; gives the one the
// journal lives in.
const fs::path& prepared_data_dir(const DataPaths& paths) {
    // Called from the constructor's initializer list, because the Journal constructor already
    // measures the files in this directory. It reads paths_, which must therefore be initialized
    // before journal_.
    ensure_dirs(paths);
    return paths.data_dir;
}

}  // namespace

// The order matters: the journal's lines are changes to the loaded documents, and the indexes and
// settings are derived from the replayed result. A load control serves only during construction
// and is dropped at the end; with one, settle() is not run here.
JSONStore::JSONStore(DataPaths paths, LoadControl* control)
    : paths_(std::move(paths)), control_(control), journal_(prepared_data_dir(paths_)) {
    if (control_ != nullptr) {
        control_->total = bytes_to_load(paths_);
        control_->step(0, false);
    }
    _load_documents();
    _load_events();
    _load_activity();
    _replay_journal();
    _rebuild_blocked_index();
    _rebuild_history_indexes();
    settings_ = read_stored_settings(config);
    if (control_ == nullptr) {
        settle();
    }
    control_ = nullptr;
}

void JSONStore::_loaded(std::uint64_t bytes, bool file_ended) {
    if (control_ != nullptr) {
        control_->step(bytes, file_ended);
    }
}

// Looks at the control at entry 0 and then once per 65536 entries, which keeps the cost per entry
// to a comparison. Both index builds call it, each with its own count, so check_stop can run on
// two threads at once.
void JSONStore::_check_stop(std::size_t entries_done) const {
    constexpr std::size_t EVERY = 1 << 16;
    if (control_ != nullptr && entries_done % EVERY == 0) {
        control_->check_stop();
    }
}

// Takes the file only if it parses to the wanted kind, and otherwise the fallback, so the document
// has that kind afterwards provided the fallback does. An absent file is normal and not reported;
// one that is there but unusable is listed in unreadable_files_.
void JSONStore::_load(json::value& document, const fs::path& path, json::value fallback,
                      json::kind kind) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    LoadResult loaded = read_json_file(path);
    if (loaded.status == LoadResult::Status::ok && loaded.value.kind() == kind) {
        document = std::move(loaded.value);
        document_bytes_ += ec ? 0 : size;
    } else {
        if (loaded.status != LoadResult::Status::absent) {
            unreadable_files_.push_back(path);
        }
        document = std::move(fallback);
    }
    // The size is reported even when the content was refused, so that progress still advances by
    // the whole file.
    _loaded(ec ? 0 : size, true);
}

void JSONStore::_load_documents() {
    // The history, the largest file by far, is read on a thread of its own
    // while the peers and the other documents are read here. Its steps are
    // told when its turn comes, and what could not be read is listed in the
    // order of the documents all the same.
    RelayedSteps history_steps;
    bool history_unreadable = false;
    std::exception_ptr history_failure;
    // The thread uses the locals above by reference and is declared after them, so its destructor
    // runs first. If loading another document throws, that destructor asks the reader to stop and
    // joins it while those locals still exist.
    std::jthread history_reader([&](std::stop_token stop) {
        try {
            history_unreadable =
                _load_history(std::move(stop), control_ != nullptr ? &history_steps : nullptr);
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is kept and
            // thrown again on the loading thread after the join.
            history_failure = std::current_exception();
        }
        history_steps.finish();
    });
    for (const auto& slot : DOCUMENTS) {
        switch (slot.holder) {
            case Holder::history:
                if (control_ != nullptr) {
                    history_steps.relay(*control_);
                }
                // The failure and the unreadable flag may be read only after this join, which also
                // makes the filled history table visible to this thread. Documents later in the
                // table are loaded only after it.
                history_reader.join();
                if (history_failure) {
                    std::rethrow_exception(history_failure);
                }
                if (history_unreadable) {
                    unreadable_files_.push_back(paths_.*slot.path);
                }
                break;
            case Holder::peers:
                if (_load_peers()) {
                    unreadable_files_.push_back(paths_.*slot.path);
                }
                break;
            case Holder::json:
                _load(this->*slot.document, paths_.*slot.path, slot.make_default());
                break;
        }
    }
}

// Fills a table member by member, without holding the whole file as one JSON value. Any status but
// ok empties the table again, so a file that breaks off halfway leaves no partial content. The
// result is true only for an unreadable file; an absent one gives an empty table and false.
template <typename Table, typename Make>
bool JSONStore::_load_table(Table& table, const fs::path& path, std::uint64_t bytes_per_entry,
                            const Make& make, std::stop_token stop, RelayedSteps* relay) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // An estimate to avoid regrowth, not a limit: a file of 20,000,000 bytes at 200 per entry
    // reserves room for 100,000 entries. An unknown size reserves nothing.
    table.reserve(ec ? 0 : static_cast<std::size_t>(size / bytes_per_entry));
    auto step = [this, relay](std::uint64_t bytes, bool file_ended) {
        if (relay != nullptr) {
            // The history's reader must not call the control itself: its steps go to the relay,
            // and _load_documents passes them on from the loading thread.
            relay->read(bytes, file_ended);
        } else {
            _loaded(bytes, file_ended);
        }
    };
    StreamControl stream;
    stream.stop = std::move(stop);
    if (control_ != nullptr) {
        // Each read counts, and may end a load that was asked to stop.
        stream.on_read = [&step](std::uint64_t bytes) { step(bytes, false); };
    }
    const StreamStatus status = read_json_object_members(
        path,
        [&table, &make](std::string_view key, json::value& value) {
            table.put(key, make(key, value));
        },
        stream);
    if (status == StreamStatus::ok) {
        // This runs on the history's thread as well as on the loading one, so additions to
        // document_bytes_ can overlap.
        document_bytes_ += ec ? 0 : size;
    } else {
        table.clear();
    }
    // The bytes were already told read by read, so the end of the file adds none; _load, which
    // reads in one go, reports its size here instead.
    step(0, true);
    return status == StreamStatus::unreadable;
}

bool JSONStore::_load_history(std::stop_token stop, RelayedSteps* relay) {
    // About 200 bytes per entry as this program writes them.
    return _load_table(
        history_, paths_.connection_history_path, 200,
        [](std::string_view, json::value& value) {
            return HistoryEntry::from_json(std::move(value));
        },
        std::move(stop), relay);
}

// Runs on the loading thread: the empty stop token never asks for a stop, and without a relay the
// steps go straight to the control, which may end the load.
bool JSONStore::_load_peers() {
    // About 500 bytes per peer as this program writes them.
    return _load_table(
        peers_, paths_.peers_path, 500,
        [](std::string_view key, json::value& value) {
            return PeerEntry::from_json(std::move(value), key);
        },
        std::stop_token(), nullptr);
}

void JSONStore::_load_events() {
    // A file that is unreadable or not an array is set aside like a document,
    // since the next compaction would write over its records; the events
    // start afresh.
    json::value loaded;
    _load(loaded, paths_.events_path, json::array(), json::kind::array);
    // _load asked for an array and has an array as its fallback, so get_array cannot fail here.
    json::array& records = loaded.get_array();
    // Keeps the newest records, which are at the end: with three more than the limit, `first` is 3
    // and the three oldest are dropped.
    const std::size_t first =
        records.size() > EVENTS_MAX_ITEMS ? records.size() - EVENTS_MAX_ITEMS : 0;
    for (std::size_t i = first; i < records.size(); ++i) {
        // Records from the document come without an ordinal and are entered with 0; log_event
        // gives new ones theirs.
        events_.push_back({0, std::make_shared<const json::value>(std::move(records[i])), {}});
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

// Call it with the store held, so that the order of places is the order of the changes. Gives
// nothing when nothing changed. Otherwise the caller owes the returned line a finish_commit,
// because later appends wait for its place, and a restore_changes if that throws.
std::optional<PendingLine> JSONStore::begin_commit() {
    if (changes_.empty()) {
        return std::nullopt;
    }
    PendingLine line;
    // Leaves changes_ empty, so that what changes while this line is being written collects for
    // the next one.
    line.changes = std::exchange(changes_, StoreChanges());
    // The entries can change once the lock is released; the logged records
    // cannot, so their text, most of the line, is made after it.
    try {
        line.failures_seen = _start_carrying();
        line.text = open_journal_line(*this, line.changes, table_carriers_, line.refers_back);
        line.events_plan = event_carrier_.plan(line.changes.events);
    } catch (...) {
        // This line will not be written, so no later line may refer back to what it was to hold.
        _forget_carried();
        restore_changes(std::move(line.changes));
        throw;
    }
    // Reserved last, after the steps whose failure is handled above: a place taken before one of
    // them threw would never be used up and would block the journal.
    line.place = journal_.reserve();
    return line;
}

// Works only on the line and the journal, so the store need not be held while the disk is awaited.
// Gives the bytes added to the journal, line break included: a text of 100 bytes gives 101. On
// failure the changes stay in `line` for the caller to restore.
std::size_t JSONStore::finish_commit(PendingLine& line) {
    try {
        close_journal_line(line.text, line.changes.events, line.events_plan);
    } catch (...) {
        // Every later line waits for this place: it must never stay open.
        journal_.give_up(line.place);
        throw;
    }
    // A line that repeats entries or records by reference means nothing if the line it refers to
    // was lost, so it is refused once failures() has moved past failures_seen. A self-contained
    // line passes no count and is written even after a failure. append uses up the place either
    // way, so no give_up is needed from here on.
    const bool refers_back =
        line.refers_back ||
        std::any_of(line.events_plan.entries.begin(), line.events_plan.entries.end(),
                    [](const EventPlan::Entry& entry) { return entry.carried; });
    journal_.append(line.place, line.text,
                    refers_back ? std::optional(line.failures_seen) : std::nullopt);
    return line.text.size() + 1;
}

// The failed line's changes are the older ones, so the newer pending changes are merged into them
// and not the reverse. It changes changes_ and reads the tables, so the store must be held.
void JSONStore::restore_changes(StoreChanges changes) {
    changes.merge(std::exchange(changes_, StoreChanges()));
    // A later line may have put back an entry that the failed one removed,
    // and it is on disk before the removal now replays: put the entry again
    // after the removal, as memory holds it.
    for (const std::string& key : changes.removed_history.keys()) {
        if (history_.find(key) != nullptr) {
            changes.history.add(key);
        }
    }
    for (const std::string& ip : changes.removed_peers.keys()) {
        if (peers_.find(ip) != nullptr) {
            changes.peers.add(ip);
        }
    }
    changes_ = std::move(changes);
}

// Both halves in one call, for a caller that can hold the store throughout; 0 means there was
// nothing to write. begin_commit stays outside the try because it restores the changes itself when
// it throws.
std::size_t JSONStore::commit() {
    std::optional<PendingLine> line = begin_commit();
    if (!line) {
        return 0;
    }
    try {
        return finish_commit(*line);
    } catch (...) {
        restore_changes(std::move(line->changes));
        throw;
    }
}

void JSONStore::_rebuild_history_indexes() {
    // Two passes over the same entries that share nothing but the reading:
    // the peers' entries are gathered on a second thread.
    std::exception_ptr failure;
    // This thread writes only peer_history_ and the caller only active_history_; both read
    // history_, which must not change until the join. If the caller's pass throws, the jthread's
    // destructor joins before `failure` goes away.
    std::jthread peer_history([&] {
        try {
            _rebuild_peer_history();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    _rebuild_active_history();
    peer_history.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void JSONStore::_rebuild_peer_history() {
    peer_history_.clear();
    peer_history_.reserve(peers_.size());
    std::size_t entries_done = 0;
    // A peer's entries mostly come one after another: the last one found is
    // asked first.
    auto found = peer_history_.end();
    history_.visit_from(0, [&](HistoryTable::Id id, std::string_view key, const HistoryEntry&) {
        _check_stop(entries_done++);
        const std::string_view ip = peer_ip_for_key(key);
        // For entries of peers a, a, b the map is searched for the first a and for b, and the
        // second a reuses the iterator. An insertion can invalidate iterators, so `found` is taken
        // anew from emplace.
        if (found == peer_history_.end() || found->first != ip) {
            found = peer_history_.find(ip);
        }
        if (found == peer_history_.end()) {
            found = peer_history_.emplace(std::string(ip), std::vector<HistoryTable::Id>()).first;
        }
        found->second.push_back(id);
        return true;
    });
}

// Gives one span per usable entry, in the order the index lists them; spans are neither sorted nor
// merged and may overlap. An unknown address gives an empty list.
std::vector<PresenceSpan> JSONStore::peer_presence(std::string_view ip) const {
    std::vector<PresenceSpan> spans;
    const auto found = peer_history_.find(ip);
    if (found == peer_history_.end()) {
        return spans;
    }
    auto seconds = [](TimeText::Instant time) {
        return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count();
    };
    for (HistoryTable::Id id : found->second) {
        // The index can still list the id of an entry that is gone, so a null here is skipped.
        const HistoryEntry* entry = history_.at(id);
        if (entry == nullptr) {
            continue;
        }
        const std::optional<TimeText::Instant> first = entry->first_seen_instant();
        const std::optional<TimeText::Instant> last = entry->last_seen_instant();
        // Entries without two readable times, or with the last before the first, are left out. The
        // full times are compared before rounding down: 12.9 s to 15.2 s gives 12 to 15, and a
        // single sighting gives a span of length zero.
        if (first && last && *first <= *last) {
            spans.push_back({seconds(*first), seconds(*last)});
        }
    }
    return spans;
}

json::value JSONStore::history_json() const {
    json::object history;
    history.reserve(history_.size());
    history_.visit_from(
        0, [&history](HistoryTable::Id, std::string_view key, const HistoryEntry& entry) {
            history.emplace(key, entry.to_json());
            return true;
        });
    return history;
}

json::value JSONStore::peers_json() const {
    json::object peers;
    peers.reserve(peers_.size());
    peers_.visit_from(0, [&peers](PeerTable::Id, std::string_view key, const PeerEntry& entry) {
        peers.emplace(key, entry.to_json(key));
        return true;
    });
    return peers;
}

// The changed minute is noted rather than the cycle, while activity_changes_ counts each call,
// even when the minute repeats.
void JSONStore::record_activity(const ActivityPoint& cycle) {
    activity_.add_cycle(cycle);
    changes_.activity.insert(cycle.minute);
    ++activity_changes_;
}

void JSONStore::_rebuild_active_history() {
    active_history_.clear();
    std::size_t entries_done = 0;
    history_.visit_from(0, [&](HistoryTable::Id, std::string_view key, const HistoryEntry& entry) {
        _check_stop(entries_done++);
        // Entries whose mark is missing or of another kind are included too, so that the next
        // mark_inactive_connections can set it.
        if (entry.may_be_active()) {
            active_history_.emplace(key);
        }
        return true;
    });
}

bool JSONStore::is_blocked(std::string_view ip) const {
    return blocked_ips_.contains(ip);
}

// blocked_ips_ mirrors the "ips" list of the blocklist for quick lookups, so it must be rebuilt
// after any change to that list.
void JSONStore::_rebuild_blocked_index() {
    blocked_ips_.clear();
    for (auto& ip : read_text_list(member_of(&blocklist, "ips"))) {
        blocked_ips_.insert(std::move(ip));
    }
}

// The blocklist wins over a stored action. A stored text is returned as it is, without checking
// that it names a known action; a missing or non-text one gives observe.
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

// Rewrites the whole list through a set, which sorts it and drops duplicates and elements that are
// no text: blocking "a" with ["b", 7, "b"] stored gives ["a", "b"].
void JSONStore::set_action_for_peer(std::string_view ip, PeerAction action) {
    // std::string orders by unsigned bytes, which for UTF-8 is code point order.
    std::set<std::string, std::less<>> ips;
    for (auto& listed : read_text_list(member_of(&blocklist, "ips"))) {
        ips.insert(std::move(listed));
    }
    if (action == PeerAction::block) {
        // Blocking leaves the action stored in the policies alone, since the blocklist is asked
        // first. Any other action takes the address off the list and replaces the stored one.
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

// The name is kept in the names document and, if the peer is already stored as an object, in its
// entry as well; each place changed is noted separately for the journal.
void JSONStore::save_resolved_name(std::string_view ip, std::string_view name) {
    as_object(resolved_names)[ip] = name;
    changes_.names.add(ip);
    if (PeerEntry* peer = peers_.find(ip); peer != nullptr && peer->is_object()) {
        peer->set_resolved_name(ip, name);
        changes_.peers.add(ip);
    }
}

bool JSONStore::update_connection_history(const std::string& key, ConnectionRecord& record,
                                          const KeySet& active_last_scan,
                                          std::optional<ByteCounts>* moved) {
    HistoryEntry* entry = history_.find(key);
    if (entry == nullptr) {
        const HistoryTable::Put put = history_.put(key, HistoryEntry::fresh(record.observed_at));
        entry = &put.entry;
        // Done only for a new entry, so each id is listed once. The address taken from the record
        // must equal the one peer_ip_for_key finds in the key, or a restart would list the entry
        // under another peer.
        peer_history_[peer_ip_for_record(record)].push_back(put.id);
    }
    const bool currently_active = ACTIVE_STATES.contains(record.state.str());
    // Stays empty for a record without traffic, which keeps unknown bytes apart from a count of
    // zero.
    std::optional<ByteCounts> bytes;
    if (record.traffic) {
        bytes = ByteCounts{stored_count(record.traffic->bytes_in),
                           stored_count(record.traffic->bytes_out)};
    }
    const HistoryEntry::Sighting seen =
        entry->see(record.observed_at, currently_active, active_last_scan.contains(key), bytes);
    if (moved != nullptr) {
        *moved = seen.moved;
    }
    changes_.history.add(key);
    // Keeps active_history_ in step with the entry's new mark; mark_inactive_connections visits
    // only this set and would miss an active entry that is not in it.
    if (currently_active) {
        active_history_.insert(key);
    } else if (auto found = active_history_.find(std::string_view(key));
               found != active_history_.end()) {
        active_history_.erase(found);
    }

    // The record is completed from the entry, so whoever uses it after this call, such as
    // update_peer or log_event, gets the stored history along with the sighting.
    record.first_seen = seen.first_seen;
    record.last_seen = record.observed_at;
    record.duration_seconds = seen.duration_seconds;
    record.reconnect_count = seen.reconnect_count;
    record.resolved_name = resolve_name_for_ip(peer_ip_for_record(record));
    return seen.reconnected;
}

void JSONStore::mark_inactive_connections(const KeySet& active_keys) {
    KeySet still_active;
    mark_inactive_connections(active_keys, still_active, nullptr);
}

// Gives false when the slice ran out with keys left: call again with the same `still_active`,
// which holds the active keys found so far. Until the call that gives true, active_history_ holds
// only the keys still to visit. With a and b in the set and only b active, a is marked and
// dropped, and the set ends as b alone.
bool JSONStore::mark_inactive_connections(const KeySet& active_keys, KeySet& still_active,
                                          const LockSlice* slice) {
    // Only entries not yet marked inactive can change, and they are few: the
    // connections of the last scans, not the whole history. Each key visited
    // leaves the set, the active ones for `still_active`, so that every part
    // starts where the last one ended.
    std::size_t steps = 0;
    while (!active_history_.empty()) {
        auto it = active_history_.begin();
        if (active_keys.contains(std::string_view(*it))) {
            still_active.insert(active_history_.extract(it));
        } else {
            HistoryEntry* entry = history_.find(*it);
            if (entry != nullptr && entry->mark_inactive()) {
                changes_.history.add(*it);
            }
            // Erased last, because `*it` is the key used in the lines above.
            active_history_.erase(it);
        }
        if (slice != nullptr && slice->over(++steps)) {
            // If the slice ends exactly on the last key, the work is finished at once instead of
            // needing another call.
            return active_history_.empty() && _keep_active(still_active);
        }
    }
    return _keep_active(still_active);
}

bool JSONStore::_keep_active(KeySet& still_active) {
    active_history_ = std::move(still_active);
    // A moved-from set has unspecified content, so it is emptied explicitly for the caller's next
    // round. The constant true lets the callers end with this call.
    still_active = KeySet();
    return true;
}

// `moved` is what update_connection_history gave for the same record, so that call comes first.
// Action, block state and name are looked up afresh for each update.
bool JSONStore::update_peer(const ConnectionRecord& record,
                            const std::optional<ByteCounts>& moved) {
    const std::string ip = peer_ip_for_record(record);
    changes_.peers.add(ip);
    return peer_entries_.update(peers_, ip, record,
                                {get_action_for_peer(ip), is_blocked(ip), resolve_name_for_ip(ip)},
                                moved);
}

std::optional<PeerRecord> JSONStore::peer(std::string_view ip) const {
    const PeerEntry* stored = peers_.find(ip);
    if (stored == nullptr || !stored->is_object()) {
        return std::nullopt;
    }
    return stored->read(ip);
}

void JSONStore::save_peer_notes(std::string_view ip, std::string_view notes) {
    PeerEntry* peer = peers_.find(ip);
    if (peer == nullptr || !peer->is_object()) {
        return;
    }
    peer->set_notes(ip, notes);
    changes_.peers.add(ip);
}

void JSONStore::edit_config(const std::function<void(json::object&)>& edit) {
    // Noted before the edit runs, so that an edit that throws after changing part of the
    // configuration is still journalled.
    changes_.config = true;
    if (!config.is_object()) {
        config = default_config();
    }
    edit(config.get_object());
    // settings_ is derived from the configuration, so changes to it should go through this method
    // to keep the two in step.
    settings_ = read_stored_settings(config);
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
    // One immutable record is shared by events_ and the pending changes. That is why finish_commit
    // can write its text after the store is released, and why the record outlasts its removal from
    // events_.
    LoggedEvent event{ordinal, std::make_shared<const json::value>(to_json(record)),
                      record_key(record)};
    events_.push_back({event.ordinal, event.record, {}});
    // One removal is enough, because loading already trims to the limit and each call adds a
    // single record.
    if (events_.size() > EVENTS_MAX_ITEMS) {
        events_.pop_front();
    }
    changes_.state = true;
    changes_.events.push_back(std::move(event));
    ++events_logged_;
}

}  // namespace ondrel
