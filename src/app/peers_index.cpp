#include "app/peers_index.hpp"

#include <optional>

#include "app/peer_filter.hpp"

namespace ondrel {

void PeersIndex::rebuild(const PeerTable& peers) {
    // Counts along with the ids, which must come in ascending order: with entries 0 and 3, slots 1
    // and 2 are cleared before 3 is read.
    std::size_t position = 0;
    peers.visit_from(0, [&](PeerTable::Id id, std::string_view key, const PeerEntry& entry) {
        // Ids that no entry holds any longer.
        for (; position < id; ++position) {
            _read(nullptr, "", position);
        }
        _read(&entry, key, position++);
        return true;
    });
    // Slots beyond the last entry are left from an earlier listing.
    for (; position < peers_.size(); ++position) {
        _read(nullptr, "", position);
    }
    // Whoever shows the peers after a rebuild reads them all.
    take_changes();
}

void PeersIndex::update(const PeerTable& peers, const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses) {
        // An address that is no longer stored is passed over; its slot is cleared by id, through
        // remove.
        if (const std::optional<PeerTable::Id> id = peers.id_of(address)) {
            _read(peers.at(*id), address, static_cast<std::size_t>(*id));
        }
    }
}

void PeersIndex::remove(const std::vector<std::uint64_t>& ids) {
    for (std::uint64_t id : ids) {
        _read(nullptr, "", static_cast<std::size_t>(id));
    }
}

void PeersIndex::_read(const PeerEntry* entry, std::string_view address, std::size_t position) {
    if (entry == nullptr && position >= peers_.size()) {
        return;
    }
    if (position >= peers_.size()) {
        peers_.resize(position + 1);
    }
    ListedPeerPtr& slot = peers_[position];
    if (entry != nullptr && entry->is_object()) {
        auto peer = std::make_shared<ListedPeer>();
        peer->listing = entry->listing(address);
        search_text_.clear();
        append_peer_search_text(search_text_, *entry, address);
        // A location, once known, stays what it is for the program's run, and
        // an id names one address: a peer a cycle changed keeps the location
        // it had, without asking the cache again under the store lock.
        if (slot && slot->location) {
            peer->location = slot->location;
        } else if (locations_ != nullptr) {
            peer->location = locations_->cached(address).value_or(nullptr);
        }
        append_location_search_text(search_text_, peer->location.get());
        peer->search_text = OwnedText(search_text_);
        slot = std::move(peer);
    } else if (slot) {
        slot = nullptr;
    } else {
        return;
    }
    changed_.mark(position);
}

std::vector<IndexedPeer> PeersIndex::all() const {
    std::vector<IndexedPeer> listed;
    listed.reserve(peers_.size());
    for (std::size_t position = 0; position < peers_.size(); ++position) {
        if (peers_[position]) {
            listed.push_back({position, peers_[position]});
        }
    }
    return listed;
}

std::vector<IndexedPeer> PeersIndex::take_changes() {
    std::vector<IndexedPeer> changes;
    for (std::size_t position : changed_.take()) {
        // A marked slot is within the list, which grows but is not shortened here; a null peer
        // tells the taker to drop its row.
        changes.push_back({position, peers_[position]});
    }
    return changes;
}

}  // namespace ondrel
