/*
 * Turns two stored JSON documents into sorted rows. Both functions step down through pointers that
 * are null where the kind is wrong, and give an empty list when the member they need is missing or
 * of another kind.
 */
#include "app/stored_rows.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>

#include "core/lenient_json.hpp"

namespace ondrel {

std::vector<PolicyRow> policy_rows(const boost::json::value& policies) {
    std::vector<PolicyRow> rows;
    const boost::json::object* document = policies.if_object();
    const boost::json::value* actions =
        document != nullptr ? document->if_contains("peer_actions") : nullptr;
    // An empty object passes this test and gives no rows either, so callers cannot tell it from a
    // missing one.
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
    // Sorting drops nothing: an address listed twice stays as two neighbouring rows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

}  // namespace ondrel
