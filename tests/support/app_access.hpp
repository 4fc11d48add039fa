#pragma once
// What tests and benchmarks reach inside the application for: its store
// object, with the documents and the records index, to set up a case or to
// look at what an operation left behind.

#include <boost/json/object.hpp>

#include <memory>
#include <utility>
#include <vector>

#include "app/application.hpp"

namespace ondrel::testing {

struct AppAccess {
    // read, write and update_indexes hold the store lock while a worker may run.
    static IndexedStore& store(OndrelApp& app) { return *app.store_; }
    static const ConnectionScanner& scanner(OndrelApp& app) { return app.scanner_; }
    static std::shared_ptr<UiQueue> queue(OndrelApp& app) { return app.ui_queue_; }
    // The snapshot an export would write, as its document.
    static boost::json::object snapshot(OndrelApp& app, const Statistics& statistics) {
        Snapshot snapshot = app._build_snapshot(statistics);
        snapshot.peer_locations = app._peer_locations(snapshot.peers);
        return snapshot_json(snapshot);
    }
    // A scan cycle's store phase over the records a socket source gave.
    static CycleReport store_cycle(OndrelApp& app, std::vector<ConnectionRecord> records) {
        CycleReport report;
        app._store_cycle(std::move(records), report,
                         [&report](const std::exception&) { report.saved = false; });
        return report;
    }
    // Files a record in the records index, as a scan cycle would.
    static void put_record(OndrelApp& app, ConnectionRecord record) {
        app.store_->update_indexes([&](const JSONStore&, StoreIndexes& indexes) {
            indexes.records.put(std::make_shared<const ConnectionRecord>(std::move(record)));
        });
    }
};

}  // namespace ondrel::testing
