/*
 * Builds the lower-cased text that the peer filter searches, from a stored JSON entry, a compact
 * entry or a location. The needle is lower-cased too, so a plain substring search ignores case.
 * Everything is appended to the caller's string, which lets one buffer hold a peer's fields and
 * its location together.
 */
#include "app/peer_filter.hpp"

#include "core/lenient_json.hpp"
#include "core/peer_action.hpp"
#include "core/records.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace ondrel {

namespace {

// A text as read_peer reads it: a JSON string as it is, another kind in its
// JSON form, `absent` when there is none.
void append_lower_text(std::string& out, const boost::json::value* value,
                       std::string_view absent = "") {
    if (value == nullptr) {
        append_lower(out, absent);
    } else if (const boost::json::string* text = value->if_string()) {
        append_lower(out, *text);
    } else {
        append_lower(out, text_or_json(*value));
    }
}

}  // namespace

PeerFilter make_peer_filter(std::string_view text) {
    return PeerFilter{lower_text(trim(text))};
}

// The blank between fields is added even when a field is empty: an entry with only an address
// gives the address, two blanks, the default action and a last blank.
void append_peer_search_text(std::string& out, const boost::json::object& entry,
                             std::string_view address) {
    const PeerFields fields(entry);
    append_lower_text(out, fields[PeerField::ip], address);
    out += ' ';
    append_lower_text(out, fields[PeerField::resolved_name]);
    // Processes that are not an array add nothing, not even a blank.
    if (const boost::json::value* processes = fields[PeerField::processes];
        processes != nullptr && processes->is_array()) {
        for (const boost::json::value& process : processes->get_array()) {
            out += ' ';
            append_lower_text(out, &process);
        }
    }
    out += ' ';
    append_lower_text(out, fields[PeerField::action], action_text(PeerAction::observe));
    out += ' ';
    append_lower_text(out, fields[PeerField::notes]);
}

// Must give the fields in the same order and with the same blanks as the JSON form, or a filter
// would match a peer in one form and miss it in the other.
void append_peer_search_text(std::string& out, const PeerEntry& entry, std::string_view address) {
    if (const boost::json::value* kept = entry.aside()) {
        static const boost::json::object no_members;
        const boost::json::object* object = kept->if_object();
        // A kept value that is not an object is read as one without members, so the peer can still
        // be found by its address and the default action.
        append_peer_search_text(out, object != nullptr ? *object : no_members, address);
        return;
    }
    append_lower(out, address);
    out += ' ';
    append_lower(out, entry.resolved_name());
    const TextList& processes = entry.processes();
    for (std::size_t i = 0; i < processes.size(); ++i) {
        out += ' ';
        append_lower(out, processes[i].view());
    }
    out += ' ';
    append_lower(out, entry.action());
    out += ' ';
    append_lower(out, entry.notes());
}

void append_location_search_text(std::string& out, const PeerLocation* location) {
    if (location == nullptr || location->local) {
        return;
    }
    for (const std::string* text :
         {&location->country_code, &location->country_name, &location->as_name}) {
        // The blank goes first because the text is added behind the peer's own, whose last field
        // would otherwise run into the country code.
        out += ' ';
        append_lower(out, *text);
    }
}

}  // namespace ondrel
