// The action of a peer shown on its stored entry, for an action given to a
// peer that may have no connection listed this run.

#include "store/json_store.hpp"

namespace ondrel {

void JSONStore::show_action_on_peer(std::string_view ip) {
    PeerEntry* entry = peers_.find(ip);
    if (entry == nullptr || !entry->is_object()) {
        return;
    }
    // Assigning to members that exist keeps their places, so an entry in the
    // written form stays in it.
    entry->set_action(ip, get_action_for_peer(ip), is_blocked(ip));
    changes_.peers.add(ip);
}

}  // namespace ondrel
