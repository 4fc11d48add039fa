#pragma once
// The snapshot an export writes: everything the program holds at one moment,
// as thirteen members in the order of the file. The connection history and
// the peers stay compact entries, so that the file can be written a piece at
// a time and the whole document never exists at once. The records and the
// logged events never change once made: they are held as the store shares
// them and turned into JSON as they are written, without the store lock.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/records_index.hpp"
#include "core/activity.hpp"
#include "core/peer_location.hpp"
#include "store/json_store.hpp"

namespace ondrel {

struct Snapshot {
    boost::json::object meta;
    boost::json::value config;
    boost::json::value state;
    boost::json::object statistics;
    PeerTable peers;
    boost::json::value blocklist;
    boost::json::value policies;
    boost::json::object resolved_names;
    HistoryTable connection_history;
    std::vector<RecordPtr> recent_connections;
    std::vector<std::shared_ptr<const boost::json::value>> events;
    std::vector<ActivityPoint> activity;
    boost::json::object router;
    // Where each of `peers` is, in the order of the table (null where that
    // is not known), written as "peer_locations": every peer address to
    // {"country_code": "DE", "asn": 24940}, null where the location is
    // unknown or the address is local. Only the first `peer_locations.size()`
    // peers are written.
    std::vector<PeerLocationPtr> peer_locations;
};

// The snapshot as one JSON document.
boost::json::object snapshot_json(const Snapshot& snapshot);

// Writes the text save_json would write for snapshot_json(snapshot), through
// the same replacing file, a piece at a time. Throws std::system_error when
// the file cannot be written, leaving the old file in place.
void save_snapshot(const std::filesystem::path& path, const Snapshot& snapshot);

}  // namespace ondrel
