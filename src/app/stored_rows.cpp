#include "app/stored_rows.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>

#include "core/lenient_json.hpp"
#include "core/sort_keys.hpp"

namespace ondrel {

std::vector<PeerListing> peers_in_table_order(const boost::json::value& peers,
                                              const PeerFilter& filter) {
    std::vector<PeerListing> rows;
    const boost::json::object* document = peers.if_object();
    if (document == nullptr) {
        return rows;
    }
    rows.reserve(document->size());
    std::string scratch;
    for (const auto& item : *document) {
        const boost::json::object* entry = item.value().if_object();
        if (entry != nullptr && peer_matches(filter, *entry, item.key(), scratch)) {
            rows.push_back(read_peer_listing(*entry, item.key()));
        }
    }
    // The keys side by side, and positions sorted by them, so that each row
    // moves once.
    struct Key {
        bool blocked;
        std::int64_t hit_count;
        std::string_view last_seen;
        std::size_t position;
    };
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (const PeerListing& row : rows) {
        keys.push_back({row.blocked, row.hit_count, row.last_seen, keys.size()});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.blocked != b.blocked) {
            return a.blocked;
        }
        if (a.hit_count != b.hit_count) {
            return a.hit_count > b.hit_count;
        }
        return a.last_seen > b.last_seen;
    });
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (const Key& key : keys) {
        order.push_back(key.position);
    }
    permute(rows, order);
    return rows;
}

std::vector<PolicyRow> policy_rows(const boost::json::value& policies) {
    std::vector<PolicyRow> rows;
    const boost::json::object* document = policies.if_object();
    const boost::json::value* actions =
        document != nullptr ? document->if_contains("peer_actions") : nullptr;
    if (actions == nullptr || !actions->is_object()) {
        return rows;
    }
    for (const auto& item : actions->get_object()) {
        rows.push_back(PolicyRow{std::string(item.key()), text_or_json(item.value())});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PolicyRow& a, const PolicyRow& b) { return a.ip < b.ip; });
    return rows;
}

std::vector<std::string> blocklist_rows(const boost::json::value& blocklist) {
    std::vector<std::string> rows;
    const boost::json::object* document = blocklist.if_object();
    const boost::json::value* ips = document != nullptr ? document->if_contains("ips") : nullptr;
    if (ips == nullptr || !ips->is_array()) {
        return rows;
    }
    for (const boost::json::value& ip : ips->get_array()) {
        rows.push_back(text_or_json(ip));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace ondrel
