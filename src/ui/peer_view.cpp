/*
 * Turns the JSON document of stored peers into strings ready for display, either as a sorted list
 * of table rows or as the details of one peer. Small helpers read one field of one entry each and
 * settle what an absent or odd value becomes, so the table and the details read a field alike. The
 * results own their strings and keep no pointer into the document, so the caller needs the store
 * lock only during the call.
 */
#include "ui/peer_view.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include "core/records.hpp"

namespace ondrel {

namespace {

const boost::json::value* member(const boost::json::object& entry, std::string_view key) {
    return entry.if_contains(key);
}

// A text field: its text, the JSON form of a value of another kind, or the
// default when absent.
std::string text_field(const boost::json::object& entry, std::string_view key,
                       std::string_view absent = "") {
    const boost::json::value* value = member(entry, key);
    if (value == nullptr) {
        return std::string(absent);
    }
    if (const boost::json::string* text = value->if_string()) {
        return std::string(*text);
    }
    // A stored null lands here too, because its key is present: it shows as the word null, not as
    // the default. The number 42 shows as 42.
    return boost::json::serialize(*value);
}

// A count: a whole number as it is, a fraction truncated, a text holding a
// whole number read as one; 0 for anything else.
std::int64_t count_field(const boost::json::object& entry, std::string_view key) {
    const boost::json::value* value = member(entry, key);
    if (value == nullptr) {
        return 0;
    }
    if (const std::int64_t* number = value->if_int64()) {
        return *number;
    }
    // Boost.JSON's parser uses the unsigned kind only for integers above the signed range, so the
    // value is capped: 9223372036854775808 reads as 9223372036854775807.
    if (const std::uint64_t* number = value->if_uint64()) {
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(*number, std::numeric_limits<std::int64_t>::max()));
    }
    if (const double* number = value->if_double()) {
        if (std::isnan(*number)) {
            return 0;
        }
        return static_cast<std::int64_t>(std::clamp<double>(
            std::trunc(*number), static_cast<double>(std::numeric_limits<std::int64_t>::min()),
            static_cast<double>(std::numeric_limits<std::int64_t>::max())));
    }
    if (const boost::json::string* text = value->if_string()) {
        return safe_int(std::string_view(*text), 0);
    }
    return 0;
}

bool blocked_field(const boost::json::object& entry) {
    const boost::json::value* value = member(entry, "blocked");
    return value != nullptr && value->is_bool() && value->get_bool();
}

// The first `limit` members of a list, texts as they are, other kinds (the
// ports) in their JSON form, joined by ", ".
std::string list_field(const boost::json::object& entry, std::string_view key,
                       std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    const boost::json::value* value = member(entry, key);
    std::string joined;
    if (value == nullptr || !value->is_array()) {
        return joined;
    }
    std::size_t taken = 0;
    for (const boost::json::value& item : value->get_array()) {
        if (taken == limit) {
            break;
        }
        // Tests the count from before this member, so the first gets no separator. With limit 2
        // the list a, b, c grows to "a", then "a, b", and the third member ends the loop.
        if (taken++ > 0) {
            joined += ", ";
        }
        if (const boost::json::string* text = item.if_string()) {
            joined.append(text->data(), text->size());
        } else {
            joined += boost::json::serialize(item);
        }
    }
    return joined;
}

std::string flag_text(bool flag) {
    return flag ? "True" : "False";
}

}  // namespace

const std::string& PeerRow::cell(PeerColumn column) const {
    switch (column) {
        case PeerColumn::ip:
            return ip;
        case PeerColumn::name:
            return name;
        case PeerColumn::hits:
            return hits;
        case PeerColumn::reconnects:
            return reconnects;
        case PeerColumn::process:
            return process;
        case PeerColumn::action:
            return action;
        case PeerColumn::blocked:
            return blocked;
        case PeerColumn::last_seen:
            break;
    }
    // last_seen leaves the switch for this return, which also gives a value outside the enum a
    // result. The reference is to the row's own string and is valid only as long as the row.
    return last_seen;
}

std::vector<PeerRow> peer_rows(const boost::json::value& peers) {
    std::vector<PeerRow> rows;
    const boost::json::object* document = peers.if_object();
    if (document == nullptr) {
        return rows;
    }
    // The sort keys in their own types, because the rows hold them as text, where "9" sorts above
    // "10". An entry adds to both lists or to neither, so one index names the same peer in each.
    struct Order {
        bool blocked;
        std::int64_t hits;
    };
    std::vector<Order> order;
    rows.reserve(document->size());
    order.reserve(document->size());
    for (const auto& item : *document) {
        const boost::json::object* entry = item.value().if_object();
        if (entry == nullptr) {
            continue;
        }
        const bool blocked = blocked_field(*entry);
        const std::int64_t hits = count_field(*entry, "hit_count");
        order.push_back({blocked, hits});
        // The values fill PeerRow by position. Its fields are all strings, so a swapped pair would
        // still compile and show in the wrong column.
        rows.push_back(PeerRow{
            text_field(*entry, "ip"),
            text_field(*entry, "resolved_name"),
            std::to_string(hits),
            std::to_string(count_field(*entry, "reconnect_count")),
            list_field(*entry, "processes", 2),
            text_field(*entry, "action", "observe"),
            flag_text(blocked),
            text_field(*entry, "last_seen"),
        });
    }
    std::vector<std::size_t> positions(rows.size());
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    // Sorts indices, so that rows and order stay in step while they are compared. An unblocked
    // peer with 50 hits, a blocked one with 3 and a blocked one with 10, at positions 0, 1 and 2,
    // come out as 2, 1, 0.
    std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
        if (order[a].blocked != order[b].blocked) {
            return order[a].blocked;
        }
        if (order[a].hits != order[b].hits) {
            return order[a].hits > order[b].hits;
        }
        // A text comparison, so it follows time only for stamps whose format sorts as text.
        return rows[a].last_seen > rows[b].last_seen;
    });
    std::vector<PeerRow> sorted;
    sorted.reserve(rows.size());
    for (std::size_t position : positions) {
        // Rows are moved only after the sort, since the comparison reads last_seen from them. Each
        // index occurs once, so no row is moved out twice.
        sorted.push_back(std::move(rows[position]));
    }
    return sorted;
}

std::optional<PeerDetails> peer_details(const boost::json::value& peers, std::string_view ip) {
    const boost::json::object* document = peers.if_object();
    if (document == nullptr) {
        return std::nullopt;
    }
    // The search goes by the document's key, not by the "ip" field inside the entry; the key
    // stands in below when that field is absent.
    const boost::json::value* found = document->if_contains(ip);
    if (found == nullptr || !found->is_object()) {
        return std::nullopt;
    }
    const boost::json::object& entry = found->get_object();
    return PeerDetails{
        text_field(entry, "ip", ip),
        text_field(entry, "resolved_name"),
        text_field(entry, "first_seen"),
        text_field(entry, "last_seen"),
        std::to_string(count_field(entry, "hit_count")),
        std::to_string(count_field(entry, "reconnect_count")),
        text_field(entry, "action", "observe"),
        flag_text(blocked_field(entry)),
        list_field(entry, "processes"),
        list_field(entry, "states"),
        list_field(entry, "classifications"),
        list_field(entry, "local_ports"),
        list_field(entry, "remote_ports"),
        text_field(entry, "notes"),
    };
}

}  // namespace ondrel
