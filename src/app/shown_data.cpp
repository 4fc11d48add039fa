// Copies of what the window shows, each taken under one hold of the store lock.

#include <boost/json/object.hpp>

#include "app/application.hpp"

namespace ondrel {

// The lambda returns by value, so the vector is complete before the lock is let go and a rebuild
// can walk it without holding up other threads.
std::vector<IndexedRecord> OndrelApp::all_records() const {
    return _read(
        [](const JSONStore&, const StoreIndexes& indexes) { return indexes.records.all(); });
}

// Holds for the moment of the call only: all_records() called next takes the lock anew and may
// give another number of rows.
std::size_t OndrelApp::record_count() const {
    return _read(
        [](const JSONStore&, const StoreIndexes& indexes) { return indexes.records.size(); });
}

// Taking the changes needs the index writable, hence _update_indexes and not _read; the documents
// stay const.
std::vector<IndexedRecord> OndrelApp::take_connection_changes() {
    return _update_indexes(
        [](const JSONStore&, StoreIndexes& indexes) { return indexes.records.take_changes(); });
}

FilterChoices OndrelApp::filter_choices() const {
    return _read(
        [](const JSONStore&, const StoreIndexes& indexes) { return indexes.records.choices(); });
}

// The lambda captures a view of the key, not a copy; it has run when the call returns, so the
// caller's text need live no longer.
RecordPtr OndrelApp::record(std::string_view key) const {
    return _read(
        [key](const JSONStore&, const StoreIndexes& indexes) { return indexes.records.find(key); });
}

std::vector<IndexedPeer> OndrelApp::all_peers() const {
    return _read([](const JSONStore&, const StoreIndexes& indexes) { return indexes.peers.all(); });
}

std::size_t OndrelApp::peer_count() const {
    return _read(
        [](const JSONStore&, const StoreIndexes& indexes) { return indexes.peers.size(); });
}

// ShownPeers::apply accepts entries of this type; one whose peer is null takes its row out of the
// table.
std::vector<IndexedPeer> OndrelApp::take_peer_changes() {
    return _update_indexes(
        [](const JSONStore&, StoreIndexes& indexes) { return indexes.peers.take_changes(); });
}

std::optional<PeerRecord> OndrelApp::peer(std::string_view ip) const {
    return _read(
        [ip](const JSONStore& documents, const StoreIndexes&) { return documents.peer(ip); });
}

std::vector<PolicyRow> OndrelApp::policy_rows() const {
    return _read([](const JSONStore& documents, const StoreIndexes&) {
        // The qualifier is needed: inside a member function the plain name finds the member, which
        // takes no arguments.
        return ondrel::policy_rows(documents.policies);
    });
}

std::vector<std::string> OndrelApp::blocklist_rows() const {
    return _read([](const JSONStore& documents, const StoreIndexes&) {
        return ondrel::blocklist_rows(documents.blocklist);
    });
}

// A separate hold from peer(), so the two answers may come from different states of the store.
std::string OndrelApp::action_for_peer(std::string_view ip) const {
    return _read([ip](const JSONStore& documents, const StoreIndexes&) {
        return documents.get_action_for_peer(ip);
    });
}

std::vector<ActivityPoint> OndrelApp::activity_since(std::int64_t minute) const {
    return _read([minute](const JSONStore& documents, const StoreIndexes&) {
        return documents.activity().since(minute);
    });
}

std::vector<PresenceSpan> OndrelApp::peer_presence(std::string_view ip) const {
    return _read([ip](const JSONStore& documents, const StoreIndexes&) {
        return documents.peer_presence(ip);
    });
}

}  // namespace ondrel
