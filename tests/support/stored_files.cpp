/*
 * Turns a JSONStore's documents and events into JSON values for tests to compare; the two readers
 * that take paths open a fresh store on each call.
 */
#include "support/stored_files.hpp"

namespace ondrel::testing {

boost::json::value document_of(const JSONStore& store, Document document) {
    switch (document) {
        case Document::peers:
            return store.peers_json();
        case Document::blocklist:
            return store.blocklist;
        case Document::policies:
            return store.policies;
        case Document::config:
            return store.config;
        case Document::state:
            return store.state;
        case Document::connection_history:
            return store.history_json();
        case Document::resolved_names:
            return store.resolved_names;
    }
    // Reached only by a value outside the enumeration; without a default label, compilers can warn
    // when a new document has no case.
    return nullptr;
}

boost::json::value stored(const DataPaths& paths, Document document) {
    const JSONStore store(paths);
    return document_of(store, document);
}

boost::json::array stored_events(const DataPaths& paths) {
    const JSONStore store(paths);
    boost::json::array events;
    for (const LoggedEvent& event : store.events()) {
        // Copies the record, so the array outlives the local store.
        events.push_back(*event.record);
    }
    return events;
}

}  // namespace ondrel::testing
