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

bool is_list_of(const json::value& value, json::kind kind) {
    const json::array* list = value.if_array();
    return list != nullptr &&
           std::all_of(list->begin(), list->end(),
                       [kind](const json::value& element) { return element.kind() == kind; });
}

// The member of an entry in the written form, by its position.
json::value& member(json::key_value_pair* fields, PeerField field) {
    return fields[static_cast<std::size_t>(field)].value();
}

// Whether a stored entry has exactly the written form of the PeerRecord of
// `address`: then changing it in place gives what rebuilding it would.
bool in_written_form(json::object& entry, std::string_view address) {
    if (entry.size() != PEER_FIELD_COUNT) {
        return false;
    }
    json::key_value_pair* fields = entry.begin();
    for (std::size_t i = 0; i < PEER_FIELD_COUNT; ++i) {
        if (fields[i].key() != PEER_FIELD_NAMES[i]) {
            return false;
        }
    }
    auto is = [fields](PeerField field, json::kind kind) {
        return member(fields, field).kind() == kind;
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
           is(resolved_name, json::kind::string) && is(notes, json::kind::string);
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

template <typename T>
void add_distinct(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(value);
    }
}

std::string_view process_of(const ConnectionRecord& record) {
    return record.process_name && !record.process_name->empty() ? record.process_name->view()
                                                                : std::string_view("unknown");
}

}  // namespace

bool PeerEntries::update(json::object& peers, const std::string& ip, const ConnectionRecord& record,
                         const PeerStanding& standing) {
    json::value* slot = peers.if_contains(ip);
    const bool is_new = slot == nullptr || !slot->is_object();
    if (!is_new && _update_in_place(slot->get_object(), ip, record, standing)) {
        return false;
    }

    // A new peer, or an entry in another form (a hand edit): rebuilt whole.
    const std::string now = record.observed_at.str();
    PeerRecord peer;
    if (!is_new) {
        const json::object& stored = slot->get_object();
        peer = read_peer(stored, ip);
        // The key is the address, whatever the entry says; a first sighting
        // that is no text was never a time, and this one takes its place.
        peer.ip = ip;
        const json::value* first = stored.if_contains(peer_field_name(first_seen));
        if (first == nullptr || !first->is_string()) {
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

    add_distinct(peer.states, record.state.str());
    add_distinct(peer.local_ports, record.local_port);
    add_distinct(peer.remote_ports, record.remote_port);
    add_distinct(peer.processes, std::string(process_of(record)));
    add_distinct(peer.classifications, record.classification.str());

    json::value entry = to_json(peer);
    if (slot != nullptr) {
        *slot = std::move(entry);
    } else {
        peers.emplace(ip, std::move(entry));
    }
    values_.erase(ip);
    written_form_.insert(ip);
    return is_new;
}

bool PeerEntries::_update_in_place(json::object& entry, const std::string& ip,
                                   const ConnectionRecord& record, const PeerStanding& standing) {
    if (!written_form_.contains(std::string_view(ip))) {
        if (!in_written_form(entry, ip)) {
            return false;
        }
        written_form_.insert(ip);
    }
    json::key_value_pair* fields = entry.begin();
    auto list = [fields](PeerField field) -> json::array& {
        return member(fields, field).get_array();
    };

    // Long lists get an index, built once from the stored values.
    PeerValues* index = nullptr;
    if (auto found = values_.find(ip); found != values_.end()) {
        index = &found->second;
    } else if (std::any_of(std::begin(PEER_LISTS), std::end(PEER_LISTS), [&](PeerField field) {
                   return list(field).size() >= INDEXED_LIST_LENGTH;
               })) {
        index = &values_[ip];
        for (auto [field, tag] :
             {std::pair{states, 's'}, std::pair{processes, 'p'}, std::pair{classifications, 'c'}}) {
            for (const json::value& value : list(field)) {
                index->texts.insert(tag + std::string(value.get_string()));
            }
        }
        for (auto [field, bit] : {std::pair{local_ports, 1}, std::pair{remote_ports, 2}}) {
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
    return true;
}

}  // namespace ondrel
