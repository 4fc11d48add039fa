#include "app/peers_index.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "app/peer_filter.hpp"

namespace ondrel {

void PeersIndex::rebuild(const boost::json::value& peers) {
    std::size_t position = 0;
    if (const boost::json::object* document = peers.if_object()) {
        for (const auto& item : *document) {
            _read(item.value(), item.key(), position++);
        }
    }
    // Entries the document no longer holds.
    for (; position < peers_.size(); ++position) {
        _read(boost::json::value(), "", position);
    }
    // Whoever shows the peers after a rebuild reads them all.
    take_changes();
}

void PeersIndex::update(const boost::json::value& peers,
                        const std::vector<std::string>& addresses) {
    const boost::json::object* document = peers.if_object();
    if (document == nullptr) {
        return;
    }
    for (const std::string& address : addresses) {
        const auto found = document->find(address);
        if (found != document->end()) {
            _read(found->value(), found->key(),
                  static_cast<std::size_t>(found - document->begin()));
        }
    }
}

void PeersIndex::_read(const boost::json::value& entry, std::string_view address,
                       std::size_t position) {
    if (position >= peers_.size()) {
        peers_.resize(position + 1);
    }
    ListedPeerPtr& slot = peers_[position];
    if (const boost::json::object* object = entry.if_object()) {
        auto peer = std::make_shared<ListedPeer>();
        peer->listing = read_peer_listing(*object, address);
        append_peer_search_text(peer->search_text, *object, address);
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
        changes.push_back({position, peers_[position]});
    }
    return changes;
}

}  // namespace ondrel
