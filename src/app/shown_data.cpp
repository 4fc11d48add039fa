// Copies of what the window shows, each taken under one hold of the store lock.

#include <boost/json/object.hpp>

#include "app/application.hpp"

namespace ondrel {

std::vector<IndexedRecord> OndrelApp::all_records() const {
    std::lock_guard<std::mutex> hold(store_lock_);
    return records_index_.all();
}

std::size_t OndrelApp::record_count() const {
    std::lock_guard<std::mutex> hold(store_lock_);
    return records_index_.size();
}

std::vector<IndexedRecord> OndrelApp::take_connection_changes() {
    std::lock_guard<std::mutex> hold(store_lock_);
    return records_index_.take_changes();
}

FilterChoices OndrelApp::filter_choices() const {
    std::lock_guard<std::mutex> hold(store_lock_);
    return records_index_.choices();
}

RecordPtr OndrelApp::record(std::string_view key) const {
    std::lock_guard<std::mutex> hold(store_lock_);
    return records_index_.find(key);
}

std::vector<IndexedPeer> OndrelApp::all_peers() const {
    std::lock_guard<std::mutex> hold(store_lock_);
    return peers_index_.all();
}

std::vector<IndexedPeer> OndrelApp::take_peer_changes() {
    std::lock_guard<std::mutex> hold(store_lock_);
    return peers_index_.take_changes();
}

std::optional<PeerRecord> OndrelApp::peer(std::string_view ip) const {
    std::lock_guard<std::mutex> hold(store_lock_);
    const boost::json::object* peers = store_.peers.if_object();
    const boost::json::value* found = peers != nullptr ? peers->if_contains(ip) : nullptr;
    if (found == nullptr || !found->is_object()) {
        return std::nullopt;
    }
    return read_peer(found->get_object(), ip);
}

std::vector<PolicyRow> OndrelApp::policy_rows() const {
    std::lock_guard<std::mutex> hold(store_lock_);
    return ondrel::policy_rows(store_.policies);
}

std::vector<std::string> OndrelApp::blocklist_rows() const {
    std::lock_guard<std::mutex> hold(store_lock_);
    return ondrel::blocklist_rows(store_.blocklist);
}

std::string OndrelApp::action_for_peer(std::string_view ip) const {
    std::lock_guard<std::mutex> hold(store_lock_);
    return store_.get_action_for_peer(ip);
}

std::vector<ActivityPoint> OndrelApp::activity_since(std::int64_t minute) const {
    std::lock_guard<std::mutex> hold(store_lock_);
    return store_.activity().since(minute);
}

std::vector<PresenceSpan> OndrelApp::peer_presence(std::string_view ip) const {
    std::lock_guard<std::mutex> hold(store_lock_);
    return store_.peer_presence(ip);
}

}  // namespace ondrel
