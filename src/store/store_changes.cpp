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
    if (const auto found = seen_.find(key); found != seen_.end()) {
        seen_.erase(found);
        order_.erase(std::find(order_.begin(), order_.end(), key));
    }
}

bool StoreChanges::empty() const {
    return history.empty() && peers.empty() && names.empty() && actions.empty() &&
           removed_history.empty() && removed_peers.empty() && !blocklist && !config && !state &&
           activity.empty() && events.empty();
}

void StoreChanges::merge(StoreChanges later) {
    // What `later` removed, it removed after everything this holds.
    for (auto [removed, keys] : {std::pair{&StoreChanges::removed_history, &StoreChanges::history},
                                 std::pair{&StoreChanges::removed_peers, &StoreChanges::peers}}) {
        for (const std::string& key : (later.*removed).keys()) {
            (this->*keys).remove(key);
            (this->*removed).add(key);
        }
    }
    removed_peer_ids.insert(removed_peer_ids.end(), later.removed_peer_ids.begin(),
                            later.removed_peer_ids.end());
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

namespace {

// The changed entries of a table: those seen again since their last whole
// line carried over, the others whole with their key's id, as the line
// members `keyed` and `carried` hold them.
template <typename Table, typename Entry>
void write_carried_table(std::string& line, const Table& table, const ChangedKeys& changed,
                         const ChangedKeys& removed, EntryCarrier<Entry>& carrier,
                         std::string_view keyed, std::string_view carried_name, bool& refers_back) {
    for (const std::string& key : removed.keys()) {
        carrier.removed(key);
    }
    struct Carried {
        std::uint64_t id;
        typename Entry::Carried carried;
    };
    std::vector<Carried> carried;
    bool any_whole = false;
    for (const std::string& key : changed.keys()) {
        const Entry* entry = table.find(key);
        if (entry == nullptr) {
            continue;
        }
        if (const auto from = carrier.find(key)) {
            if (std::optional<typename Entry::Carried> seen = entry->carried_from(*from->second)) {
                carried.push_back({from->first, *seen});
                continue;
            }
        }
        if (!any_whole) {
            open_line_member(line, keyed);
            line += '[';
        } else {
            line += ',';
        }
        any_whole = true;
        line += '[';
        line += std::to_string(carrier.written_whole(key, *entry));
        line += ',';
        line += to_json_line(json::string(key));
        line += ',';
        JsonTextWriter writer(line, JsonTextWriter::Layout::one_line);
        write_entry(writer, key, *entry);
        line += ']';
    }
    if (any_whole) {
        line += ']';
    }
    if (carried.empty()) {
        return;
    }
    refers_back = true;
    open_line_member(line, carried_name);
    line += '[';
    std::int64_t micros = 0;
    for (std::size_t i = 0; i < carried.size(); ++i) {
        line += i == 0 ? "" : ",";
        line += std::to_string(carried[i].id);
        line += ',';
        line += std::to_string(carried[i].carried.more_sightings);
        line += ',';
        line += std::to_string(carried[i].carried.last_seen_micros - micros);
        micros = carried[i].carried.last_seen_micros;
    }
    line += ']';
}

}  // namespace

std::string open_journal_line(const JSONStore& store, const StoreChanges& changes,
                              JournalCarriers& carriers, bool& refers_back) {
    std::string line = "{";
    if (!changes.removed_history.empty() || !changes.removed_peers.empty()) {
        open_line_member(line, JOURNAL_REMOVED);
        line += '{';
        for (auto [name, keys] : {std::pair{"connection_history", &changes.removed_history},
                                  std::pair{"peers", &changes.removed_peers}}) {
            if (keys->empty()) {
                continue;
            }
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
    // `write_value(key)` writes the entry's value and gives true, or gives
    // false for a key with no entry, which the line then leaves out.
    auto write_entries = [&line](std::string_view name, const ChangedKeys& keys,
                                 const auto& write_value) {
        open_line_member(line, name);
        line += '{';
        bool first = true;
        for (const std::string& key : keys.keys()) {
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
    write_carried_table(line, store.history(), changes.history, changes.removed_history,
                        carriers.history, JOURNAL_KEYED_HISTORY, JOURNAL_CARRIED_HISTORY,
                        refers_back);
    write_carried_table(line, store.peers(), changes.peers, changes.removed_peers, carriers.peers,
                        JOURNAL_KEYED_PEERS, JOURNAL_CARRIED_PEERS, refers_back);
    write_json_entries("resolved_names", changes.names, &store.resolved_names);
    write_json_entries("peer_actions", changes.actions, member_of(&store.policies, "peer_actions"));
    for (auto [name, changed, document] :
         {std::tuple{"blocklist", changes.blocklist, &store.blocklist},
          std::tuple{"config", changes.config, &store.config},
          std::tuple{"state", changes.state, &store.state}}) {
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
            if (const ActivityPoint* point = store.activity().find(minute)) {
                line += first ? "" : ",";
                first = false;
                line += to_json_line(to_json(*point));
            }
        }
        line += ']';
    }
    return line;
}

void close_journal_line(std::string& line, const std::vector<LoggedEvent>& events,
                        const EventPlan& plan) {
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
