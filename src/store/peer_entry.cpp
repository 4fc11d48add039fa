#include "store/peer_entry.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace ondrel {

namespace {

bool same_texts(const TextList& a, const TextList& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].view() != b[i].view()) {
            return false;
        }
    }
    return true;
}

bool same_ports(const PortList& a, const PortList& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<PeerEntry::Carried> PeerEntry::carried_from(const PeerEntry& from) const {
    if (!is_typed() || !from.is_typed() || !last_seen_.is_instant() ||
        first_seen_ != from.first_seen_ || hit_count_ < from.hit_count_ ||
        reconnect_count_ != from.reconnect_count_ || blocked_ != from.blocked_ ||
        action_.view() != from.action_.view() ||
        resolved_name_.view() != from.resolved_name_.view() ||
        notes_.view() != from.notes_.view() || !same_texts(states_, from.states_) ||
        !same_texts(processes_, from.processes_) ||
        !same_texts(classifications_, from.classifications_) ||
        !same_ports(local_ports_, from.local_ports_) ||
        !same_ports(remote_ports_, from.remote_ports_) || has_traffic_ != from.has_traffic_ ||
        bytes_in_ != from.bytes_in_ || bytes_out_ != from.bytes_out_) {
        return std::nullopt;
    }
    return Carried{hit_count_ - from.hit_count_, last_seen_.micros_since_epoch()};
}

PeerEntry PeerEntry::carry(const PeerEntry& from, const Carried& carried) {
    PeerEntry entry = from;
    if (!entry.is_typed()) {
        return entry;
    }
    entry.last_seen_ =
        TimeText(TimeText::Instant(std::chrono::microseconds(carried.last_seen_micros)));
    // More sightings are never negative; the sum stops at the largest count.
    entry.hit_count_ = carried.more_sightings > std::numeric_limits<std::int64_t>::max() -
                                                    std::max<std::int64_t>(entry.hit_count_, 0)
                           ? std::numeric_limits<std::int64_t>::max()
                           : entry.hit_count_ + carried.more_sightings;
    return entry;
}

namespace json = boost::json;

namespace {

using enum PeerField;

static_assert(sizeof(PeerEntry) <= 128);

// Also the largest value of the std::uint16_t that the ports are cast to below.
constexpr std::int64_t PORT_MAX = 65535;

bool in_port_range(std::int64_t port) {
    return port >= 0 && port <= PORT_MAX;
}

// An empty array passes, since all_of holds for an empty range.
bool is_text_list(const json::value& value) {
    const json::array* list = value.if_array();
    return list != nullptr && std::all_of(list->begin(), list->end(),
                                          [](const json::value& item) { return item.is_string(); });
}

// A port stored as 80.0 is a double and fails here, so its entry stays aside and keeps the number
// as it was.
bool is_port_list(const json::value& value) {
    const json::array* list = value.if_array();
    return list != nullptr && std::all_of(list->begin(), list->end(), [](const json::value& item) {
               return item.is_int64() && in_port_range(item.get_int64());
           });
}

// The written form of the PeerRecord of `key`, with every port in 0..65535.
bool is_byte_count(const json::value& value) {
    return value.is_int64() && value.get_int64() >= 0;
}

bool has_typed_form(const json::object& entry, std::string_view key) {
    const bool has_traffic = entry.size() == PEER_FIELD_COUNT;
    if (entry.size() != PEER_REQUIRED_FIELD_COUNT && !has_traffic) {
        return false;
    }
    const json::key_value_pair* fields = entry.begin();
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (fields[i].key() != PEER_FIELD_NAMES[i]) {
            return false;
        }
    }
    auto at = [fields](PeerField field) -> const json::value& {
        return fields[static_cast<std::size_t>(field)].value();
    };
    const json::string* stored_ip = at(ip).if_string();
    return stored_ip != nullptr && *stored_ip == key && at(first_seen).is_string() &&
           at(last_seen).is_string() && is_text_list(at(states)) && is_port_list(at(local_ports)) &&
           is_port_list(at(remote_ports)) && is_text_list(at(processes)) &&
           is_text_list(at(classifications)) && at(hit_count).is_int64() &&
           at(reconnect_count).is_int64() && at(action).is_string() && at(blocked).is_bool() &&
           at(resolved_name).is_string() && at(notes).is_string() &&
           (!has_traffic || (is_byte_count(at(bytes_in)) && is_byte_count(at(bytes_out))));
}

// The value must already be known to be a string; has_typed_form has checked it for the callers
// here.
std::string_view text_of(const json::value& value) {
    return value.get_string();
}

TextList text_list(const json::value& value) {
    TextList list;
    for (const json::value& item : value.get_array()) {
        list.push_back(SharedText(text_of(item)));
    }
    return list;
}

template <typename Texts>
TextList text_list_of(const Texts& texts) {
    TextList list;
    for (const auto& text : texts) {
        list.push_back(SharedText(std::string_view(text)));
    }
    return list;
}

// The cast keeps the value only because is_port_list has bounded each port; unchecked, 65536 would
// become 0.
PortList port_list(const json::value& value) {
    PortList list;
    for (const json::value& item : value.get_array()) {
        list.push_back(static_cast<std::uint16_t>(item.get_int64()));
    }
    return list;
}

std::vector<std::string> texts_of(const TextList& list) {
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        texts.push_back(list[i].str());
    }
    return texts;
}

std::vector<std::int64_t> ports_of(const PortList& list) {
    std::vector<std::int64_t> ports;
    ports.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        ports.push_back(list[i]);
    }
    return ports;
}

// What an entry kept aside reads as: itself when an object, else no members.
const json::object& aside_object(const json::value& value) {
    // Static, so that the reference handed out outlives the call. A reference to a real object
    // lives only as long as `value`.
    static const json::object no_members;
    const json::object* object = value.if_object();
    return object != nullptr ? *object : no_members;
}

}  // namespace

PeerEntry PeerEntry::from_json(json::value&& value, std::string_view key) {
    PeerEntry entry;
    const json::object* object = value.if_object();
    if (object == nullptr || !has_typed_form(*object, key)) {
        entry.aside_ = AsideValue(std::move(value));
        return entry;
    }
    const json::key_value_pair* fields = object->begin();
    auto at = [fields](PeerField field) -> const json::value& {
        return fields[static_cast<std::size_t>(field)].value();
    };
    entry.first_seen_ = TimeText(text_of(at(PeerField::first_seen)));
    entry.last_seen_ = TimeText(text_of(at(PeerField::last_seen)));
    entry.states_ = text_list(at(PeerField::states));
    entry.local_ports_ = port_list(at(PeerField::local_ports));
    entry.remote_ports_ = port_list(at(PeerField::remote_ports));
    entry.processes_ = text_list(at(PeerField::processes));
    entry.classifications_ = text_list(at(PeerField::classifications));
    entry.hit_count_ = at(PeerField::hit_count).get_int64();
    entry.reconnect_count_ = at(PeerField::reconnect_count).get_int64();
    entry.action_ = SharedText(text_of(at(PeerField::action)));
    entry.blocked_ = at(PeerField::blocked).get_bool();
    entry.resolved_name_ = SharedText(text_of(at(PeerField::resolved_name)));
    entry.notes_ = OwnedText(text_of(at(PeerField::notes)));
    if (object->size() == PEER_FIELD_COUNT) {
        entry._set_traffic(
            ByteCounts{at(PeerField::bytes_in).get_int64(), at(PeerField::bytes_out).get_int64()});
    }
    return entry;
}

std::optional<PeerEntry> PeerEntry::from_record(const PeerRecord& peer, std::string_view key) {
    if (peer.ip != key ||
        !std::all_of(peer.local_ports.begin(), peer.local_ports.end(), in_port_range) ||
        !std::all_of(peer.remote_ports.begin(), peer.remote_ports.end(), in_port_range)) {
        return std::nullopt;
    }
    PeerEntry entry;
    entry.first_seen_ = TimeText(peer.first_seen);
    entry.last_seen_ = TimeText(peer.last_seen);
    entry.states_ = text_list_of(peer.states);
    for (std::int64_t port : peer.local_ports) {
        entry.local_ports_.push_back(static_cast<std::uint16_t>(port));
    }
    for (std::int64_t port : peer.remote_ports) {
        entry.remote_ports_.push_back(static_cast<std::uint16_t>(port));
    }
    entry.processes_ = text_list_of(peer.processes);
    entry.classifications_ = text_list_of(peer.classifications);
    entry.hit_count_ = peer.hit_count;
    entry.reconnect_count_ = peer.reconnect_count;
    entry.action_ = SharedText(peer.action);
    entry.blocked_ = peer.blocked;
    entry.resolved_name_ = SharedText(peer.resolved_name);
    entry.notes_ = OwnedText(peer.notes);
    if (peer.traffic) {
        entry._set_traffic(*peer.traffic);
    }
    return entry;
}

void PeerEntry::write(JsonTextWriter& out, std::string_view key) const {
    if (const json::value* kept = aside_.get()) {
        out.value(*kept);
        return;
    }
    TimeText::Buffer buffer;
    auto text = [&out](PeerField field, std::string_view value) {
        out.key(peer_field_name(field));
        out.string(value);
    };
    auto texts = [&out](PeerField field, const TextList& list) {
        out.key(peer_field_name(field));
        out.begin_array();
        for (std::size_t i = 0; i < list.size(); ++i) {
            out.string(list[i].view());
        }
        out.end_array();
    };
    auto ports = [&out](PeerField field, const PortList& list) {
        out.key(peer_field_name(field));
        out.begin_array();
        for (std::size_t i = 0; i < list.size(); ++i) {
            out.integer(list[i]);
        }
        out.end_array();
    };
    auto count = [&out](PeerField field, std::int64_t value) {
        out.key(peer_field_name(field));
        out.integer(value);
    };
    out.begin_object();
    text(PeerField::ip, key);
    text(PeerField::first_seen, first_seen_.view(buffer));
    text(PeerField::last_seen, last_seen_.view(buffer));
    texts(PeerField::states, states_);
    ports(PeerField::local_ports, local_ports_);
    ports(PeerField::remote_ports, remote_ports_);
    texts(PeerField::processes, processes_);
    texts(PeerField::classifications, classifications_);
    count(PeerField::hit_count, hit_count_);
    count(PeerField::reconnect_count, reconnect_count_);
    text(PeerField::action, action_.view());
    out.key(peer_field_name(PeerField::blocked));
    out.boolean(blocked_);
    text(PeerField::resolved_name, resolved_name_.view());
    text(PeerField::notes, notes_.view());
    if (has_traffic_) {
        count(PeerField::bytes_in, bytes_in_);
        count(PeerField::bytes_out, bytes_out_);
    }
    out.end_object();
}

json::value PeerEntry::to_json(std::string_view key) const {
    if (const json::value* kept = aside_.get()) {
        return *kept;
    }
    // Qualified, since the member function of the same name hides the one in the namespace.
    return ondrel::to_json(read(key));
}

void PeerEntry::_set_aside_members(
    std::string_view key, std::initializer_list<std::pair<PeerField, json::value>> members) {
    // Callers test is_typed() first, as aside_ is dereferenced here without a check.
    json::object* object = aside_->if_object();
    if (object == nullptr) {
        return;
    }
    // A member the object lacks is appended. If only "notes" is missing, setting it puts it
    // fourteenth, its proper place, and the object can become typed; a missing "action" lands
    // behind "notes", and the object stays aside.
    for (const auto& [field, value] : members) {
        (*object)[peer_field_name(field)] = value;
    }
    // Tested once all the members are set, since an action and its blocked flag arrive together.
    // from_json builds the new entry in full before the assignment replaces aside_ with an empty
    // one.
    if (has_typed_form(*object, key)) {
        *this = from_json(std::move(*aside_), key);
    }
}

void PeerEntry::set_notes(std::string_view key, std::string_view notes) {
    if (is_typed()) {
        notes_ = OwnedText(notes);
    } else {
        _set_aside_members(key, {{PeerField::notes, json::string(notes)}});
    }
}

void PeerEntry::set_resolved_name(std::string_view key, std::string_view name) {
    if (is_typed()) {
        // An equal name keeps the SharedText already held, so no new one is made.
        if (resolved_name_.view() != name) {
            resolved_name_ = SharedText(name);
        }
    } else {
        _set_aside_members(key, {{PeerField::resolved_name, json::string(name)}});
    }
}

void PeerEntry::set_action(std::string_view key, std::string_view action, bool blocked) {
    if (is_typed()) {
        if (action_.view() != action) {
            action_ = SharedText(action);
        }
        // Assigned even when the action text is unchanged, as the flag can differ on its own.
        blocked_ = blocked;
    } else {
        _set_aside_members(key, {{PeerField::action, json::string(action)},
                                 {PeerField::blocked, json::value(blocked)}});
    }
}

PeerRecord PeerEntry::read(std::string_view key) const {
    if (const json::value* kept = aside_.get()) {
        return read_peer(aside_object(*kept), key);
    }
    return PeerRecord{
        std::string(key),
        first_seen_.str(),
        last_seen_.str(),
        texts_of(states_),
        ports_of(local_ports_),
        ports_of(remote_ports_),
        texts_of(processes_),
        texts_of(classifications_),
        hit_count_,
        reconnect_count_,
        action_.str(),
        blocked_,
        resolved_name_.str(),
        std::string(notes_.view()),
        traffic(),
    };
}

// Looks up the one member it needs instead of reading the whole record, which matters when pruning
// asks this of each entry it visits.
std::optional<TimeText::Instant> PeerEntry::last_seen_instant() const {
    if (const json::value* kept = aside_.get()) {
        const json::object* entry = kept->if_object();
        return instant_of(entry == nullptr ? nullptr : entry->if_contains("last_seen"));
    }
    return instant_of(last_seen_);
}

void PeerEntry::_set_traffic(const ByteCounts& traffic) {
    bytes_in_ = traffic.bytes_in;
    bytes_out_ = traffic.bytes_out;
    has_traffic_ = true;
}

// For a value kept aside the answer goes through read(), so a "notes" member of another kind
// counts just as read_peer takes it.
bool PeerEntry::has_notes(std::string_view key) const {
    return aside_.get() == nullptr ? !notes_.view().empty() : !read(key).notes.empty();
}

PeerListing PeerEntry::listing(std::string_view key) const {
    if (const json::value* kept = aside_.get()) {
        return read_peer_listing(aside_object(*kept), key);
    }
    std::string first_processes;
    for (std::size_t i = 0; i < processes_.size() && i < 2; ++i) {
        first_processes += i == 0 ? "" : ", ";
        first_processes += processes_[i].view();
    }
    return PeerListing{
        std::string(key), resolved_name_.str(),       hit_count_,
        reconnect_count_, std::move(first_processes), action_.str(),
        blocked_,         last_seen_.str(),           traffic(),
    };
}

}  // namespace ondrel
