#pragma once
// What the Policies and Blocklist windows list, read from the store's
// documents. The files may be edited by hand, so a document or member of the
// wrong kind gives fewer rows, never an error.

#include <boost/json/value.hpp>

#include <string>
#include <vector>

namespace ondrel {

struct PolicyRow {
    std::string ip;
    std::string action;
};

// The per-peer actions of the policies document, sorted by address as text
// (character code order, so "198.51.100.20" before "198.51.100.3"). An action
// that is no text shows in its JSON form.
std::vector<PolicyRow> policy_rows(const boost::json::value& policies);

// The blocked addresses of the blocklist document, sorted the same way. A
// member that is no text shows in its JSON form.
std::vector<std::string> blocklist_rows(const boost::json::value& blocklist);

}  // namespace ondrel
