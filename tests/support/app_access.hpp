#pragma once
// What tests and benchmarks reach inside the application for: its store, its
// lock and its records index, to set up a case or to look at what an
// operation left behind.

#include <boost/json/object.hpp>

#include <memory>
#include <mutex>
#include <utility>

#include "app/application.hpp"

namespace ondrel::testing {

struct AppAccess {
    static std::mutex& store_lock(OndrelApp& app) { return app.store_lock_; }
    // The caller holds the store lock while a worker may run.
    static JSONStore& store(OndrelApp& app) { return app.store_; }
    static const RecordsIndex& records(OndrelApp& app) { return app.records_index_; }
    static const ConnectionScanner& scanner(OndrelApp& app) { return app.scanner_; }
    static std::shared_ptr<UiQueue> queue(OndrelApp& app) { return app.ui_queue_; }
    static boost::json::object snapshot(OndrelApp& app, const Statistics& statistics) {
        return app._build_snapshot(statistics);
    }
    // Files a record in the records index, as a scan cycle would.
    static void put_record(OndrelApp& app, ConnectionRecord record) {
        std::lock_guard<std::mutex> hold(app.store_lock_);
        app.records_index_.put(std::make_shared<const ConnectionRecord>(std::move(record)));
    }
};

}  // namespace ondrel::testing
