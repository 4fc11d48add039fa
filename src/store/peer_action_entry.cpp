// The action of a peer shown on its stored entry, for an action given to a
// peer that may have no connection listed this run.

#include "store/json_store.hpp"

#include <boost/json/object.hpp>

namespace ondrel {

void JSONStore::show_action_on_peer(std::string_view ip) {
    boost::json::object* all_peers = peers.if_object();
    boost::json::value* entry = all_peers == nullptr ? nullptr : all_peers->if_contains(ip);
    if (entry == nullptr || !entry->is_object()) {
        return;
    }
    // Assigning to members that exist keeps their places, so an entry in the
    // written form stays in it.
    boost::json::object& fields = entry->get_object();
    fields[peer_field_name(PeerField::action)] = get_action_for_peer(ip);
    fields[peer_field_name(PeerField::blocked)] = is_blocked(ip);
    changes_.peers.add(ip);
}

}  // namespace ondrel
