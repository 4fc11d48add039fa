/*
 * Gathers what changed since the last commit and turns it into one line of JSON text. Changed
 * entries and documents are kept by key, minute or flag only; their values are read from the store
 * while the line is written, so the line holds the newest ones. The opener writes the line in
 * stages and remembers where it stopped, so one line can be built over several calls. Its stages
 * share one index and one list of carried entries, which each stage leaves reset for the next.
 * Closing comes last and adds the logged records and the final brace.
 */
#include "store/store_changes.hpp"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

#include "core/json_files.hpp"
#include "core/lenient_json.hpp"
#include "store/carried_entries.hpp"
#include "store/carried_events.hpp"
#include "store/json_store.hpp"

namespace ondrel {

namespace json = boost::json;

namespace {

// Appends `"name":` to a journal line, after a comma unless it is the first member.
void open_line_member(std::string& line, std::string_view name) {
    // A length of 1 means the line is still just its opening brace. This needs the whole line in
    // `line`, not a later piece of it, where the length would say nothing about earlier members.
    if (line.size() > 1) {
        line += ',';
    }
    line += to_json_line(json::string(name));
    line += ':';
}

}  // namespace

void ChangedKeys::add(std::string_view key) {
    if (!seen_.contains(key)) {
        seen_.emplace(key);
        order_.emplace_back(key);
    }
}

void ChangedKeys::remove(std::string_view key) {
    // The set is asked first, so a key that was never added costs one lookup. A key that is held
    // costs a search of the list, in time proportional to its length.
    if (const auto found = seen_.find(key); found != seen_.end()) {
        seen_.erase(found);
        order_.erase(std::find(order_.begin(), order_.end(), key));
    }
}

// The ids of removed peers are not asked about, as the line never contains them.
bool StoreChanges::empty() const {
    return history.empty() && peers.empty() && names.empty() && actions.empty() &&
           removed_history.empty() && removed_peers.empty() && !blocklist && !config && !state &&
           activity.empty() && events.empty();
}

void StoreChanges::merge(StoreChanges later) {
    // What `later` removed, it removed after everything this holds.
    for (auto [removed, keys] : {std::pair{&StoreChanges::removed_history, &StoreChanges::history},
                                 std::pair{&StoreChanges::removed_peers, &StoreChanges::peers}}) {
        // Example: this holds history a, b and `later` removed a, then put it again. Here a leaves
        // the list and joins the removed ones; the loop further down adds it back, giving removed
        // a and history b, a.
        for (const std::string& key : (later.*removed).keys()) {
            (this->*keys).remove(key);
            (this->*removed).add(key);
        }
    }
    removed_peer_ids.insert(removed_peer_ids.end(), later.removed_peer_ids.begin(),
                            later.removed_peer_ids.end());
    // This must follow the removals above: done first, a key that `later` removed and put again
    // would be struck from the list, and its new entry would never reach the line.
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
    // Appending keeps the records in the order they were logged.
    events.insert(events.end(), std::make_move_iterator(later.events.begin()),
                  std::make_move_iterator(later.events.end()));
}

std::string open_journal_line(const JSONStore& store, const StoreChanges& changes,
                              JournalCarriers& carriers, bool& refers_back) {
    std::string line;
    JournalLineOpener opener(changes, carriers, refers_back);
    // Without a slice no stage stops early, so this one call opens the whole line and its result
    // needs no check.
    opener.write(store, line, nullptr);
    return line;
}

// Each stage that finishes moves `part_` on and falls through to the next; one that runs out of
// time returns and is entered again by the next call. `next_` is an index into the changed keys,
// so the changes must stay as they are between calls. Once done, further calls write nothing.
bool JournalLineOpener::write(const JSONStore& store, std::string& line, const LockSlice* slice) {
    if (part_ == Part::start) {
        // Assigned, not appended: the first call discards whatever `line` held, while later calls
        // append.
        line = "{";
        _write_removed(line);
        part_ = Part::history;
    }
    if (part_ == Part::history) {
        if (!_write_table(line, JOURNAL_KEYED_HISTORY, changes_.history, changes_.removed_history,
                          store.history(), carriers_.history, slice)) {
            return false;
        }
        part_ = Part::history_carried;
    }
    if (part_ == Part::history_carried) {
        if (!_write_carried(line, JOURNAL_CARRIED_HISTORY, slice)) {
            return false;
        }
        part_ = Part::peers;
    }
    if (part_ == Part::peers) {
        if (!_write_table(line, JOURNAL_KEYED_PEERS, changes_.peers, changes_.removed_peers,
                          store.peers(), carriers_.peers, slice)) {
            return false;
        }
        part_ = Part::peers_carried;
    }
    if (part_ == Part::peers_carried) {
        if (!_write_carried(line, JOURNAL_CARRIED_PEERS, slice)) {
            return false;
        }
        part_ = Part::rest;
    }
    if (part_ == Part::rest) {
        _write_rest(store, line);
        part_ = Part::done;
    }
    return true;
}

void JournalLineOpener::_open_member(std::string& line, std::string_view name) {
    // The line's pieces may be written apart: whether a member came before is
    // the opener's to know, not the piece's.
    if (members_++ > 0) {
        line += ',';
    }
    line += to_json_line(json::string(name));
    line += ':';
}

void JournalLineOpener::_write_removed(std::string& line) {
    if (changes_.removed_history.empty() && changes_.removed_peers.empty()) {
        return;
    }
    _open_member(line, JOURNAL_REMOVED);
    line += '{';
    for (auto [name, keys] : {std::pair{"connection_history", &changes_.removed_history},
                              std::pair{"peers", &changes_.removed_peers}}) {
        if (keys->empty()) {
            continue;
        }
        // The last character tells whether a comma is due, which works because this member is
        // written in one go. The result looks like
        // "removed":{"connection_history":["a","b"],"peers":["c"]}, with an empty list left out.
        if (line.back() != '{') {
            line += ',';
        }
        line += to_json_line(json::string(name));
        line += ":[";
        for (const std::string& key : keys->keys()) {
            if (line.back() != '[') {
                line += ',';
            }
            line += to_json_line(json::string(key));
        }
        line += ']';
    }
    line += '}';
}

bool JournalLineOpener::_slice_over(const LockSlice* slice, bool more) {
    // With nothing left in the stage the clock is not asked, so the stage finishes instead of
    // returning just to be called again. The step count runs on through both tables and all calls.
    return slice != nullptr && more && slice->over(++steps_);
}

template <typename Table, typename Entry>
bool JournalLineOpener::_write_table(std::string& line, std::string_view keyed,
                                     const ChangedKeys& keys, const ChangedKeys& removed,
                                     const Table& table, EntryCarrier<Entry>& carrier,
                                     const LockSlice* slice) {
    // True only on the first entry to this stage: a slice can end only after `next_` has moved
    // past a key, so resuming never repeats this setup or loses the carried entries gathered so
    // far.
    if (next_ == 0) {
        // A removed key's next entry is written whole.
        for (const std::string& key : removed.keys()) {
            carrier.removed(key);
        }
        first_ = true;
        carried_.clear();
    }
    while (next_ < keys.keys().size()) {
        const std::string& key = keys.keys()[next_++];
        // A key with no entry (removed since) is left out.
        if (const Entry* entry = table.find(key)) {
            std::optional<typename Entry::Carried> seen;
            const auto from = carrier.find(key);
            if (from) {
                seen = entry->carried_from(*from->second);
            }
            // Carrying needs both an earlier whole entry known to the carrier and an entry that
            // can be expressed as a step from it. If either is lacking, the entry is written
            // whole.
            if (seen) {
                carried_.push_back({from->first, seen->more_sightings, seen->last_seen_micros});
            } else {
                // The member is opened only at the first whole entry, so a table whose keys are
                // all carried or gone adds nothing here. Each element reads [id,"key",entry].
                if (first_) {
                    _open_member(line, keyed);
                    line += '[';
                } else {
                    line += ',';
                }
                first_ = false;
                line += '[';
                line += std::to_string(carrier.written_whole(key, *entry));
                line += ',';
                line += to_json_line(json::string(key));
                line += ',';
                JsonTextWriter writer(line, JsonTextWriter::Layout::one_line);
                write_entry(writer, key, *entry);
                line += ']';
            }
        }
        if (_slice_over(slice, next_ < keys.keys().size())) {
            return false;
        }
    }
    if (!first_) {
        line += ']';
    }
    next_ = 0;
    return true;
}

bool JournalLineOpener::_write_carried(std::string& line, std::string_view name,
                                       const LockSlice* slice) {
    if (carried_.empty()) {
        return true;
    }
    // As in the table stage, a resumed call has `next_` above 0 and so does not open the array
    // twice.
    if (next_ == 0) {
        refers_back_ = true;
        _open_member(line, name);
        line += '[';
        last_micros_ = 0;
    }
    while (next_ < carried_.size()) {
        const CarriedStep& step = carried_[next_];
        line += next_++ == 0 ? "" : ",";
        line += std::to_string(step.id);
        line += ',';
        line += std::to_string(step.more_sightings);
        line += ',';
        // Times are written as differences from the entry before, the first from 0. Entries 4 and
        // 7, with 1 and 2 more sightings at 1000 and 1250, give 4,1,1000,7,2,250. A difference is
        // negative when the entry before was seen later.
        line += std::to_string(step.last_seen_micros - last_micros_);
        last_micros_ = step.last_seen_micros;
        if (_slice_over(slice, next_ < carried_.size())) {
            return false;
        }
    }
    line += ']';
    next_ = 0;
    // The peers use the same list and index next, so both must be back at their start.
    carried_.clear();
    return true;
}

// Runs without slices, so everything here is written within a single call.
void JournalLineOpener::_write_rest(const JSONStore& store, std::string& line) {
    // `write_value(key)` writes the entry's value and gives true, or gives
    // false for a key with no entry, which the line then leaves out.
    auto write_entries = [this, &line](std::string_view name, const ChangedKeys& keys,
                                       const auto& write_value) {
        _open_member(line, name);
        line += '{';
        bool first = true;
        for (const std::string& key : keys.keys()) {
            // The key is written before it is known whether it has a value; if not, the text is
            // cut back to here, comma included. `first` then keeps its value, so the next key
            // still gets the right separator.
            const std::size_t before = line.size();
            line += first ? "" : ",";
            line += to_json_line(json::string(key));
            line += ':';
            if (!write_value(key)) {
                line.resize(before);
                continue;
            }
            first = false;
        }
        line += '}';
    };
    auto write_json_entries = [&](std::string_view name, const ChangedKeys& keys,
                                  const json::value* document) {
        const json::object* entries = document == nullptr ? nullptr : document->if_object();
        if (keys.empty() || entries == nullptr) {
            return;
        }
        write_entries(name, keys, [&](const std::string& key) {
            const json::value* value = entries->if_contains(key);
            if (value != nullptr) {
                JsonTextWriter(line, JsonTextWriter::Layout::one_line).value(*value);
            }
            return value != nullptr;
        });
    };
    write_json_entries("resolved_names", changes_.names, &store.resolved_names);
    write_json_entries("peer_actions", changes_.actions,
                       member_of(&store.policies, "peer_actions"));
    for (auto [name, changed, document] :
         {std::tuple{"blocklist", changes_.blocklist, &store.blocklist},
          std::tuple{"config", changes_.config, &store.config},
          std::tuple{"state", changes_.state, &store.state}}) {
        if (changed) {
            _open_member(line, name);
            line += to_json_line(*document);
        }
    }
    if (!changes_.activity.empty()) {
        _open_member(line, "activity");
        line += '[';
        bool first = true;
        // The set yields the minutes in ascending order. If every point is gone, the member
        // remains as an empty array.
        for (std::int64_t minute : changes_.activity) {
            // A point dropped since, a week old, has nothing left to say.
            if (const ActivityPoint* point = store.activity().find(minute)) {
                line += first ? "" : ",";
                first = false;
                line += to_json_line(to_json(*point));
            }
        }
        line += ']';
    }
}

void close_journal_line(std::string& line, const std::vector<LoggedEvent>& events,
                        const EventPlan& plan) {
    // A plan is used only if it has one entry per record. Otherwise it is ignored and each record
    // is written whole with its ordinal, as in "events":[[41,record],[42,record]].
    if (plan.entries.size() == events.size()) {
        write_planned_events(line, events, plan);
    } else if (!events.empty()) {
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

}  // namespace ondrel
