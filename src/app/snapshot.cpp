// The snapshot: everything the program holds, in one JSON document.

#include <boost/json/array.hpp>

#include "app/application.hpp"

namespace ondrel {

boost::json::object OndrelApp::build_snapshot(const Statistics& statistics) {
    boost::json::object meta;
    meta["app_name"] = APP_NAME;
    meta["app_version"] = APP_VERSION;

    boost::json::object stats;
    stats["visible"] = std::to_string(statistics.visible);
    stats["established"] = std::to_string(statistics.established);
    stats["unique_peers"] = std::to_string(statistics.unique_peers);
    stats["listeners"] = std::to_string(statistics.listeners);
    stats["unknown"] = std::to_string(statistics.unknown);
    stats["reconnects"] = std::to_string(statistics.reconnects);

    boost::json::object snapshot;
    // Held from the first document read to the events file, so that no cycle
    // lands in between.
    std::lock_guard<std::mutex> hold(store_lock);
    meta["exported_at"] = utc_now_iso();
    snapshot["meta"] = std::move(meta);
    snapshot["config"] = store.config;
    snapshot["state"] = store.state;
    snapshot["statistics"] = std::move(stats);
    snapshot["peers"] = store.peers;
    snapshot["blocklist"] = store.blocklist;
    snapshot["policies"] = store.policies;
    snapshot["resolved_names"] = store.resolved_names;
    snapshot["connection_history"] = store.connection_history;
    boost::json::array recent;
    recent.reserve(records_index.size());
    for (const RecordsIndex::Entry& entry : records_index.entries()) {
        recent.emplace_back(to_json(*entry.second));
    }
    snapshot["recent_connections"] = std::move(recent);
    // The memory copy is the master: the newest events, journaled or not.
    boost::json::array events;
    events.reserve(store.events().size());
    for (const LoggedEvent& event : store.events()) {
        events.push_back(*event.record);
    }
    snapshot["events"] = std::move(events);
    return snapshot;
}

void OndrelApp::export_json(const std::filesystem::path& path, const Statistics& statistics) {
    save_json(path, build_snapshot(statistics));
}

}  // namespace ondrel
