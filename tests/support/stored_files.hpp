#pragma once
// What the next start-up will find: the store's files with the journal
// replayed over them.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "store/json_store.hpp"

namespace ondrel::testing {

// A document of the store, as loaded.
boost::json::value stored(const DataPaths& paths, boost::json::value JSONStore::*document);
// The newest events, oldest first.
boost::json::array stored_events(const DataPaths& paths);

}  // namespace ondrel::testing
