/*
 * Builds the peers index from the loaded documents, then carries the uncommitted changes of each
 * write into that index and into a running export.
 */
#include "app/indexed_store.hpp"

#include "app/snapshot_watch.hpp"

namespace ondrel {

IndexedStore::IndexedStore(DataPaths paths, LoadControl* control, const PeerLocations* locations)
    : store_(std::move(paths), control) {
    // Comes before the rebuild, so that the first listing already has the locations to draw on.
    indexes_.peers.set_locations(locations);
    store_.read([this](const JSONStore& documents) { indexes_.peers.rebuild(documents.peers()); });
    if (control != nullptr) {
        // A stop asked for during the listing throws here, before settle is reached.
        control->check_stop();
        store_.settle();
    }
}

void IndexedStore::_follow(const JSONStore& documents) {
    indexes_.peers.update(documents.peers(), documents.uncommitted_peers());
    indexes_.peers.remove(documents.uncommitted_removed_peer_ids());
    if (indexes_.snapshot_watch != nullptr) {
        indexes_.snapshot_watch->note(documents.uncommitted_history(),
                                      documents.uncommitted_peers(), documents.uncommitted_names());
        // A copied entry with no entry left in the store leaves the copy.
        indexes_.snapshot_watch->note(documents.uncommitted_removed_history(),
                                      documents.uncommitted_removed_peers(), {});
    }
}

}  // namespace ondrel
