// The snapshot: everything the program holds, in one JSON document. The
// statistics are written as the cards show them, as decimal text; the
// activity points, as activity.json holds them, come last.

#include <boost/json/array.hpp>

#include <string>

#include "app/application.hpp"

namespace ondrel {

boost::json::object OndrelApp::_build_snapshot(const Statistics& statistics) {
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
    std::lock_guard<std::mutex> hold(store_lock_);
    meta["exported_at"] = utc_now_iso();
    snapshot["meta"] = std::move(meta);
    snapshot["config"] = store_.config;
    snapshot["state"] = store_.state;
    snapshot["statistics"] = std::move(stats);
    snapshot["peers"] = store_.peers;
    snapshot["blocklist"] = store_.blocklist;
    snapshot["policies"] = store_.policies;
    snapshot["resolved_names"] = store_.resolved_names;
    snapshot["connection_history"] = store_.connection_history;
    boost::json::array recent;
    recent.reserve(records_index_.size());
    for (const RecordPtr& record : records_index_.records()) {
        recent.emplace_back(to_json(*record));
    }
    snapshot["recent_connections"] = std::move(recent);
    // The memory copy is the master: the newest events, journaled or not.
    boost::json::array events;
    events.reserve(store_.events().size());
    for (const LoggedEvent& event : store_.events()) {
        events.push_back(*event.record);
    }
    snapshot["events"] = std::move(events);
    snapshot["activity"] = to_json(store_.activity().points());
    return snapshot;
}

void OndrelApp::export_json(const std::filesystem::path& path, const Statistics& statistics) {
    save_json(path, _build_snapshot(statistics));
}

}  // namespace ondrel
