#pragma once
// Stores filled to a chosen size for the store benchmarks: n connections
// spread over peers, as a busy router leaves them after weeks of scanning. Each
// store lives in a testing::TempHome.

#include <boost/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json_files.hpp"
#include "core/records.hpp"
#include "store/json_store.hpp"
#include "support/temp_dir.hpp"

namespace ondrel::bench {

// Connection number i: one of `peer_count` remote addresses, a local port and
// pid that make its key unique, a state that counts as active.
inline ConnectionRecord connection(std::size_t i, std::size_t peer_count) {
    const std::size_t peer = i % peer_count;
    ConnectionRecord record;
    record.proto = "tcp";
    record.local_ip = "192.168.1.20";
    record.local_port = static_cast<std::int64_t>(1024 + (i / peer_count) % 60000);
    record.remote_ip = "10." + std::to_string(peer / 65536 % 256) + "." +
                       std::to_string(peer / 256 % 256) + "." + std::to_string(peer % 256);
    record.remote_port = 15365;
    record.state = "ESTAB";
    record.pid = static_cast<std::int64_t>(2000 + i / (peer_count * 60000));
    record.process_name = "java";
    record.observed_at = "2024-05-01T12:00:00.417211+00:00";
    record.classification = "i2p_likely";
    record.action = "observe";
    record.service_name = "I2P Router Transport";
    record.process_description = "Java I2P Component";
    return record;
}

// Passes `connections` records through the history, as scan cycles would,
// and leaves them gone by, as later cycles would; then writes the store, so
// that what is measured next starts with nothing waiting for the journal.
inline void fill_history(JSONStore& store, std::size_t connections, std::size_t peers) {
    const KeySet none;
    for (std::size_t i = 0; i < connections; ++i) {
        ConnectionRecord record = connection(i, peers);
        store.update_connection_history(record_key(record), record, none);
    }
    store.mark_inactive_connections(none);
    store.persist_all();
}

// Folds `connections` records into the peers, as scan cycles would, and
// writes the store.
inline void fill_peers(JSONStore& store, std::size_t connections, std::size_t peers) {
    for (std::size_t i = 0; i < connections; ++i) {
        store.update_peer(connection(i, peers));
    }
    store.persist_all();
}

}  // namespace ondrel::bench
