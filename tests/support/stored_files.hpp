#pragma once
// What the next start-up will find: the store's files with the journal
// replayed over them.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "store/json_store.hpp"

namespace ondrel::testing {

// The seven documents of the store.
enum class Document {
    peers,
    blocklist,
    policies,
    config,
    state,
    connection_history,
    resolved_names
};

// A document as `store` holds it now, as JSON.
boost::json::value document_of(const JSONStore& store, Document document);
// A document of the store, as loaded.
boost::json::value stored(const DataPaths& paths, Document document);
// The newest events, oldest first.
boost::json::array stored_events(const DataPaths& paths);

}  // namespace ondrel::testing
