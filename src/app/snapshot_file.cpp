// The snapshot as a document and as the text of its file. The file is laid
// out member by member, the tables entry by entry, and handed to the disk
// whenever a good amount of text has gathered: an export of a large store
// never holds more than that amount of text and one record or entry as JSON.
// The statistics are written as the cards show them, as decimal text; the
// activity points, as activity.json holds them, what was found of the router
// and where the peers are come last.

#include "app/snapshot.hpp"

#include <boost/json/array.hpp>

#include <string>
#include <string_view>

#include "core/json_files.hpp"

namespace ondrel {

namespace json = boost::json;

namespace {

// The text gathered before it is written out.
constexpr std::size_t WRITE_AT = std::size_t{1} << 20;

// One peer's member of "peer_locations".
json::object location_json(const PeerLocation* location) {
    const bool known = location != nullptr && !location->local;
    json::object where;
    where["country_code"] = known && !location->country_code.empty()
                                ? json::value(location->country_code)
                                : json::value(nullptr);
    where["asn"] = known && location->asn != 0 ? json::value(location->asn) : json::value(nullptr);
    return where;
}

// Visits the first locations.size() peers with their locations.
template <typename Visit>
void visit_located(const PeerTable& peers, const std::vector<PeerLocationPtr>& locations,
                   const Visit& visit) {
    std::size_t i = 0;
    peers.visit_from(0, [&](auto, std::string_view ip, const PeerEntry&) {
        if (i == locations.size()) {
            return false;
        }
        visit(ip, locations[i++].get());
        return true;
    });
}

template <typename Table>
json::object table_json(const Table& table) {
    json::object object;
    object.reserve(table.size());
    table.visit_from(0, [&object](auto, std::string_view key, const auto& entry) {
        object.insert_or_assign(key, entry_json(key, entry));
        return true;
    });
    return object;
}

// The text of the file, written out a piece at a time.
class SnapshotText {
  public:
    explicit SnapshotText(const std::filesystem::path& path) : file_(path), object_(text_) {
        text_.reserve(WRITE_AT + WRITE_AT / 4);
    }

    void member(std::string_view key, const json::value& value) {
        object_.member(key, value);
        _write_when_full();
    }

    template <typename Table>
    void table(std::string_view key, const Table& table) {
        JsonTextWriter& out = object_.member(key);
        out.begin_object();
        table.visit_from(0, [&](auto, std::string_view entry_key, const auto& entry) {
            out.key(entry_key);
            write_entry(out, entry_key, entry);
            _write_when_full();
            return true;
        });
        out.end_object();
    }

    // "peer_locations": each peer's address to where it is.
    void locations(std::string_view key, const PeerTable& peers,
                   const std::vector<PeerLocationPtr>& locations) {
        JsonTextWriter& out = object_.member(key);
        out.begin_object();
        visit_located(peers, locations, [&](std::string_view ip, const PeerLocation* location) {
            out.key(ip);
            out.value(location_json(location));
            _write_when_full();
        });
        out.end_object();
    }

    // One array, each item of `items` laid out as `item_json` gives it.
    template <typename Items, typename ItemJson>
    void array(std::string_view key, const Items& items, const ItemJson& item_json) {
        JsonTextWriter& out = object_.member(key);
        out.begin_array();
        for (const auto& item : items) {
            out.value(item_json(item));
            _write_when_full();
        }
        out.end_array();
    }

    void commit() {
        object_.close();
        file_.write(text_);
        text_.clear();
        file_.commit();
    }

  private:
    ReplacingFile file_;
    std::string text_;
    ObjectTextWriter object_;

    void _write_when_full() {
        if (text_.size() >= WRITE_AT) {
            file_.write(text_);
            text_.clear();
        }
    }
};

}  // namespace

json::object snapshot_json(const Snapshot& snapshot) {
    json::object document;
    document["meta"] = snapshot.meta;
    document["config"] = snapshot.config;
    document["state"] = snapshot.state;
    document["statistics"] = snapshot.statistics;
    document["peers"] = table_json(snapshot.peers);
    document["blocklist"] = snapshot.blocklist;
    document["policies"] = snapshot.policies;
    document["resolved_names"] = snapshot.resolved_names;
    document["connection_history"] = table_json(snapshot.connection_history);
    json::array recent;
    recent.reserve(snapshot.recent_connections.size());
    for (const RecordPtr& record : snapshot.recent_connections) {
        recent.emplace_back(to_json(*record));
    }
    document["recent_connections"] = std::move(recent);
    json::array logged;
    logged.reserve(snapshot.events.size());
    for (const auto& event : snapshot.events) {
        logged.push_back(*event);
    }
    document["events"] = std::move(logged);
    document["activity"] = to_json(snapshot.activity);
    document["router"] = snapshot.router;
    json::object located;
    visit_located(snapshot.peers, snapshot.peer_locations,
                  [&](std::string_view ip, const PeerLocation* location) {
                      located.insert_or_assign(ip, location_json(location));
                  });
    document["peer_locations"] = std::move(located);
    return document;
}

void save_snapshot(const std::filesystem::path& path, const Snapshot& snapshot) {
    SnapshotText text(path);
    text.member("meta", snapshot.meta);
    text.member("config", snapshot.config);
    text.member("state", snapshot.state);
    text.member("statistics", snapshot.statistics);
    text.table("peers", snapshot.peers);
    text.member("blocklist", snapshot.blocklist);
    text.member("policies", snapshot.policies);
    text.member("resolved_names", snapshot.resolved_names);
    text.table("connection_history", snapshot.connection_history);
    text.array("recent_connections", snapshot.recent_connections,
               [](const RecordPtr& record) { return json::value(to_json(*record)); });
    text.array("events", snapshot.events,
               [](const auto& event) -> const json::value& { return *event; });
    text.member("activity", to_json(snapshot.activity));
    text.member("router", snapshot.router);
    text.locations("peer_locations", snapshot.peers, snapshot.peer_locations);
    text.commit();
}

}  // namespace ondrel
