#include "support/stored_files.hpp"

namespace ondrel::testing {

boost::json::value stored(const DataPaths& paths, boost::json::value JSONStore::*document) {
    const JSONStore store(paths);
    return store.*document;
}

boost::json::array stored_events(const DataPaths& paths) {
    const JSONStore store(paths);
    boost::json::array events;
    for (const LoggedEvent& event : store.events()) {
        events.push_back(*event.record);
    }
    return events;
}

}  // namespace ondrel::testing
