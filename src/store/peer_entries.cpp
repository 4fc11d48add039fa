#include "store/peer_entries.hpp"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lenient_json.hpp"

namespace ondrel {

namespace json = boost::json;

namespace {

using enum PeerField;

// A peer's list gets an index for membership once it is this long; a shorter
// one is searched.
constexpr std::size_t INDEXED_LIST_LENGTH = 32;

constexpr PeerField PEER_LISTS[] = {states, local_ports, remote_ports, processes, classifications};

// A port that a typed entry can hold; a scanner's hostile output may give others.
bool in_port_range(std::int64_t port) {
    // The bounds are those of the 16-bit ports of a typed entry: 0 and 65535 fit, while 65536
    // would wrap to 0.
    return port >= 0 && port <= 65535;
}

// An empty array passes. The kind must match exactly, because the update later reads the elements
// with get_string and get_int64: a port written as 443.0 parses as a double and fails the whole
// list.
bool is_list_of(const json::value& value, json::kind kind) {
    const json::array* list = value.if_array();
    return list != nullptr &&
           std::all_of(list->begin(), list->end(),
                       [kind](const json::value& element) { return element.kind() == kind; });
}

// The member of an entry in the written form, by its position.
json::value& member(json::key_value_pair* fields, PeerField field) {
    // Valid only once in_written_form has found the members in the order of the field names, since
    // no key is looked at here.
    return fields[static_cast<std::size_t>(field)].value();
}

// Whether a stored entry has exactly the written form of the PeerRecord of
// `address`: then changing it in place gives what rebuilding it would.
bool in_written_form(json::object& entry, std::string_view address) {
    const bool has_traffic = entry.size() == PEER_FIELD_COUNT;
    if (entry.size() != PEER_REQUIRED_FIELD_COUNT && !has_traffic) {
        return false;
    }
    json::key_value_pair* fields = entry.begin();
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (fields[i].key() != PEER_FIELD_NAMES[i]) {
            return false;
        }
    }
    auto is = [fields](PeerField field, json::kind kind) {
        return member(fields, field).kind() == kind;
    };
    // A negative count is a hand edit: the lenient reading makes it zero.
    auto is_byte_count = [fields](PeerField field) {
        const json::value& count = member(fields, field);
        return count.is_int64() && count.get_int64() >= 0;
    };
    const json::string* stored_ip = member(fields, ip).if_string();
    return stored_ip != nullptr && *stored_ip == address && is(first_seen, json::kind::string) &&
           is(last_seen, json::kind::string) &&
           is_list_of(member(fields, states), json::kind::string) &&
           is_list_of(member(fields, local_ports), json::kind::int64) &&
           is_list_of(member(fields, remote_ports), json::kind::int64) &&
           is_list_of(member(fields, processes), json::kind::string) &&
           is_list_of(member(fields, classifications), json::kind::string) &&
           is(hit_count, json::kind::int64) && is(reconnect_count, json::kind::int64) &&
           is(action, json::kind::string) && is(blocked, json::kind::bool_) &&
           is(resolved_name, json::kind::string) && is(notes, json::kind::string) &&
           (!has_traffic || (is_byte_count(bytes_in) && is_byte_count(bytes_out)));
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
    // If either text is no readable time the answer is no, so callers replace an unreadable stored
    // sighting with the observed one. Equal instants are not later either.
    return stored_time && observed_time && stored_time->instant > observed_time->instant;
}

// Searches the whole list and appends at the end, so values stay in the order first seen. Only the
// rebuild uses it; the in-place paths have their own lookups.
template <typename T>
void add_distinct(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

// A missing name and an empty one both become the same text, so connections without a process add
// one element to the list, not several.
std::string_view process_of(const ConnectionRecord& record) {
    return record.process_name && !record.process_name->empty() ? record.process_name->view()
                                                                : std::string_view("unknown");
}

}  // namespace

bool PeerEntries::update(PeerTable& peers, const std::string& ip, const ConnectionRecord& record,
                         const PeerStanding& standing, const std::optional<ByteCounts>& moved) {
    const std::optional<PeerTable::Id> id = peers.id_of(ip);
    PeerEntry* entry = id ? peers.at(*id) : nullptr;
    const bool is_new = entry == nullptr || !entry->is_object();
    if (!is_new) {
        if (entry->is_typed()) {
            if (in_port_range(record.local_port) && in_port_range(record.remote_port)) {
                _update_typed(*id, *entry, record, standing);
                if (moved) {
                    entry->_set_traffic(added(entry->traffic().value_or(ByteCounts{}), *moved));
                }
                return false;
            }
        } else if (_update_in_place(*id, entry->aside_->get_object(), ip, record, standing,
                                    moved)) {
            return false;
        }
    }

    // A new peer, or an entry in another form (a hand edit, or a typed entry
    // that a port out of range takes out of its typed form): rebuilt whole.
    const std::string now = record.observed_at.str();
    PeerRecord peer;
    if (!is_new) {
        bool first_seen_is_text = true;
        if (const json::value* kept = entry->aside()) {
            const json::object& stored = kept->get_object();
            peer = read_peer(stored, ip);
            const json::value* first = stored.if_contains(peer_field_name(first_seen));
            first_seen_is_text = first != nullptr && first->is_string();
        } else {
            peer = entry->read(ip);
        }
        // The key is the address, whatever the entry says; a first sighting
        // that is no text was never a time, and this one takes its place.
        peer.ip = ip;
        if (!first_seen_is_text) {
            peer.first_seen = now;
        }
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
    peer.action = standing.action;
    peer.blocked = standing.blocked;
    peer.resolved_name = standing.resolved_name;
    if (moved) {
        peer.traffic = added(peer.traffic.value_or(ByteCounts{}), *moved);
    }

    add_distinct(peer.states, record.state.str());
    add_distinct(peer.local_ports, record.local_port);
    add_distinct(peer.remote_ports, record.remote_port);
    add_distinct(peer.processes, std::string(process_of(record)));
    add_distinct(peer.classifications, record.classification.str());

    std::optional<PeerEntry> typed = PeerEntry::from_record(peer, ip);
    // Without a typed form the entry is kept aside, in the written form all the same.
    const bool kept_aside = !typed;
    const PeerTable::Put put =
        peers.put(ip, kept_aside ? PeerEntry::from_json(to_json(peer), ip) : std::move(*typed));
    values_.erase(put.id);
    if (kept_aside) {
        written_form_.insert(put.id);
    } else {
        written_form_.erase(put.id);
    }
    return is_new;
}

// Gives the membership index of an entry, or null while the caller should search the lists. One
// index covers all five lists and is filled once, from what they hold at that moment; from then on
// every append must also be entered in it. The update that brings a list from 31 to 32 elements
// still searches, and the next one builds the index.
template <typename Fill>
PeerEntries::PeerValues* PeerEntries::_values(PeerTable::Id id, bool has_long_list,
                                              const Fill& fill) {
    if (auto found = values_.find(id); found != values_.end()) {
        return &found->second;
    }
    if (!has_long_list) {
        return nullptr;
    }
    PeerValues& values = values_[id];
    fill(values);
    return &values;
}

// Changes a typed entry without building a record. Both ports must be in range, which update()
// checks first. The index has to be obtained before anything is added, because it is filled from
// the lists as they stand.
void PeerEntries::_update_typed(PeerTable::Id id, PeerEntry& entry, const ConnectionRecord& record,
                                const PeerStanding& standing) {
    const std::pair<TextList*, char> text_lists[] = {
        {&entry.states_, 's'}, {&entry.processes_, 'p'}, {&entry.classifications_, 'c'}};
    const std::pair<PortList*, std::uint8_t> port_lists[] = {{&entry.local_ports_, 1},
                                                             {&entry.remote_ports_, 2}};
    const bool has_long_list =
        std::any_of(std::begin(text_lists), std::end(text_lists),
                    [](const auto& list) { return list.first->size() >= INDEXED_LIST_LENGTH; }) ||
        std::any_of(std::begin(port_lists), std::end(port_lists),
                    [](const auto& list) { return list.first->size() >= INDEXED_LIST_LENGTH; });
    PeerValues* index = _values(id, has_long_list, [&](PeerValues& values) {
        for (const auto& [list, tag] : text_lists) {
            for (std::size_t i = 0; i < list->size(); ++i) {
                // The tag keeps three lists apart in one set. Without it, a state with the text
                // "unknown" would make the process "unknown" look present and keep it out of its
                // own list.
                values.texts.insert(tag + (*list)[i].str());
            }
        }
        for (const auto& [list, bit] : port_lists) {
            for (std::size_t i = 0; i < list->size(); ++i) {
                // One byte per port tells which lists hold it: 1 for local, 2 for remote, so 443
                // in both gives 3.
                values.ports[(*list)[i]] |= bit;
            }
        }
    });
    auto add_text = [index](TextList& list, char tag, std::string_view value) {
        // The insert both tests and records the value, which keeps the index in step with the
        // list.
        const bool absent = index != nullptr ? index->texts.insert(tag + std::string(value)).second
                                             : !list.contains(value);
        if (absent) {
            list.push_back(SharedText(value));
        }
    };
    auto add_port = [index](PortList& list, std::uint8_t bit, std::int64_t port) {
        const auto value = static_cast<std::uint16_t>(port);
        bool absent = false;
        if (index != nullptr) {
            std::uint8_t& bits = index->ports[port];
            // For a port known only as local, bits is 1; the remote bit 2 is then absent, the port
            // is appended to the remote list, and bits becomes 3.
            absent = (bits & bit) == 0;
            bits |= bit;
        } else {
            absent = !list.contains(value);
        }
        if (absent) {
            list.push_back(value);
        }
    };

    // Both times are viewed at once in the comparison, so each needs a buffer of its own.
    TimeText::Buffer stored_buffer;
    TimeText::Buffer observed_buffer;
    if (!seen_later(entry.last_seen_.view(stored_buffer),
                    record.observed_at.view(observed_buffer))) {
        entry.last_seen_ = record.observed_at;
    }
    add_text(entry.states_, 's', record.state.view());
    add_port(entry.local_ports_, 1, record.local_port);
    add_port(entry.remote_ports_, 2, record.remote_port);
    add_text(entry.processes_, 'p', process_of(record));
    add_text(entry.classifications_, 'c', record.classification.view());
    entry.hit_count_ = count_plus_one(entry.hit_count_);
    entry.reconnect_count_ = std::max(entry.reconnect_count_, record.reconnect_count);
    // Action and name seldom need replacing, so they are compared first and a new shared text is
    // made only for a different one.
    if (entry.action_.view() != standing.action) {
        entry.action_ = SharedText(standing.action);
    }
    entry.blocked_ = standing.blocked;
    if (entry.resolved_name_.view() != standing.resolved_name) {
        entry.resolved_name_ = SharedText(standing.resolved_name);
    }
}

bool PeerEntries::_update_in_place(PeerTable::Id id, json::object& entry, const std::string& ip,
                                   const ConnectionRecord& record, const PeerStanding& standing,
                                   const std::optional<ByteCounts>& moved) {
    if (!written_form_.contains(id)) {
        if (!in_written_form(entry, ip)) {
            return false;
        }
        written_form_.insert(id);
    }
    json::key_value_pair* fields = entry.begin();
    auto list = [fields](PeerField field) -> json::array& {
        return member(fields, field).get_array();
    };

    const bool has_long_list =
        std::any_of(std::begin(PEER_LISTS), std::end(PEER_LISTS),
                    [&](PeerField field) { return list(field).size() >= INDEXED_LIST_LENGTH; });
    PeerValues* index = _values(id, has_long_list, [&](PeerValues& values) {
        for (auto [field, tag] :
             {std::pair{states, 's'}, std::pair{processes, 'p'}, std::pair{classifications, 'c'}}) {
            for (const json::value& value : list(field)) {
                values.texts.insert(tag + std::string(value.get_string()));
            }
        }
        for (auto [field, bit] : {std::pair{local_ports, 1}, std::pair{remote_ports, 2}}) {
            for (const json::value& value : list(field)) {
                values.ports[value.get_int64()] |= static_cast<std::uint8_t>(bit);
            }
        }
    });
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
    if (!seen_later(member(fields, last_seen).get_string(), observed)) {
        member(fields, last_seen) = observed;
    }
    add_text(states, 's', record.state);
    add_port(local_ports, 1, record.local_port);
    add_port(remote_ports, 2, record.remote_port);
    add_text(processes, 'p', process_of(record));
    add_text(classifications, 'c', record.classification);
    json::value& hits = member(fields, hit_count);
    hits = count_plus_one(hits.get_int64());
    json::value& reconnects = member(fields, reconnect_count);
    reconnects = std::max(reconnects.get_int64(), record.reconnect_count);
    member(fields, action) = standing.action;
    member(fields, blocked) = standing.blocked;
    member(fields, resolved_name) = standing.resolved_name;
    if (moved) {
        if (entry.size() == PEER_FIELD_COUNT) {
            const ByteCounts total =
                added({member(fields, bytes_in).get_int64(), member(fields, bytes_out).get_int64()},
                      *moved);
            member(fields, bytes_in) = total.bytes_in;
            member(fields, bytes_out) = total.bytes_out;
        } else {
            entry.emplace(peer_field_name(bytes_in), moved->bytes_in);
            entry.emplace(peer_field_name(bytes_out), moved->bytes_out);
        }
    }
    return true;
}

}  // namespace ondrel
