// The peer table at the size of a router that has met 10^5 peers: rebuilding
// it from every listed peer (filter, order, rows, repaint), with and without
// a needle in its filter field, sorting it by a heading, and following one
// scan cycle's changed peers. Goal: under 50 ms each at 10^5 peers. And a key
// at 10^6 peers, whose search runs on a worker.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <boost/json/object.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "core/json_files.hpp"
#include "core/records.hpp"
#include "support/app_access.hpp"
#include "support/window_support.hpp"
#include "ui/models/peer_cells.hpp"
#include "ui/widgets/peer_panel.hpp"
#include "ui/windows/main_window.hpp"
#include "window_bench.hpp"

using namespace ondrel;
using namespace ondrel::testing;

namespace {

std::string peer_ip(int i) {
    return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

// A peer as a long-running router stores it: a spread of hit counts,
// processes and sightings, one in fifty blocked, some with a name or notes.
PeerRecord synthetic_peer(int i) {
    static const char* const PROCESSES[] = {"java", "i2prouter", "unknown"};
    PeerRecord peer;
    peer.ip = peer_ip(i);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2024-05-%02dT%02d:%02d:%02d.%06d+00:00", 1 + i % 28,
                  i / 3600 % 24, i / 60 % 60, i % 60, i % 1000 * 1000);
    peer.first_seen = "2024-05-01T00:00:00+00:00";
    peer.last_seen = stamp;
    peer.states = {"ESTAB", "SYN-SENT"};
    peer.local_ports = {15365};
    peer.remote_ports = {10000 + i % 50000, 20000 + i % 40000};
    peer.processes = {PROCESSES[i % 3], "java"};
    peer.classifications = {"i2p_peer"};
    peer.hit_count = i * 7919 % 5000;
    peer.reconnect_count = i % 17;
    peer.blocked = i % 50 == 0;
    peer.action = peer.blocked ? "block" : "observe";
    peer.resolved_name = i % 10 == 0 ? "peer-" + std::to_string(i) + ".example.net" : "";
    peer.notes = i % 100 == 0 ? "Watch this one" : "";
    return peer;
}

QTemporaryDir& homes() {
    static QTemporaryDir dir;
    return dir;
}

// One window per size, over a peers file written before it opens.
std::map<int, std::unique_ptr<OndrelApp>> apps;
std::map<int, std::unique_ptr<MainWindow>> windows;

MainWindow& window_with(int peers) {
    auto& window = windows[peers];
    if (!window) {
        const DataPaths paths =
            DataPaths::for_home(homes().filePath(QString::number(peers)).toStdString());
        boost::json::object document;
        document.reserve(static_cast<std::size_t>(peers));
        for (int i = 0; i < peers; ++i) {
            PeerRecord peer = synthetic_peer(i);
            document[peer.ip] = to_json(peer);
        }
        ensure_dirs(paths);
        save_json(paths.peers_path, document);
        apps[peers] = std::make_unique<OndrelApp>(paths);
        window = std::make_unique<MainWindow>(*apps[peers]);
        window->show();
        QApplication::processEvents();
    }
    return *window;
}

PeerPanel& panel(MainWindow& window) {
    return *window.findChild<PeerPanel*>();
}

void BM_PeerRebuild(benchmark::State& state) {
    MainWindow& window = window_with(static_cast<int>(state.range(0)));
    panel(window).clear_filter();
    for (auto _ : state) {
        peer_panel(window)->refresh();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_PeerRebuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A key typed in the filter field rebuilds with the needle.
void BM_PeerRebuildWithNeedle(benchmark::State& state) {
    MainWindow& window = window_with(static_cast<int>(state.range(0)));
    auto* entry = child<QLineEdit>(window, "peer_filter_entry");
    for (auto _ : state) {
        entry->setText(QStringLiteral("10.1."));
        QApplication::processEvents();
        state.PauseTiming();
        panel(window).clear_filter();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PeerRebuildWithNeedle)->Arg(100000)->Unit(benchmark::kMillisecond);

// Above 100,000 peers a key starts a search on a worker: what the window's
// thread spends on the key itself (goal: 16 ms at 10^6 peers). Showing the
// rows once they are ready is not timed.
void BM_PeerKeyOnWorker(benchmark::State& state) {
    MainWindow& window = window_with(static_cast<int>(state.range(0)));
    PeerPanel& peers = panel(window);
    auto* entry = child<QLineEdit>(window, "peer_filter_entry");
    peers.finish_searches();
    for (auto _ : state) {
        entry->setText(QStringLiteral("10.1."));
        QApplication::processEvents();
        state.PauseTiming();
        peers.finish_searches();
        peers.clear_filter();
        peers.finish_searches();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PeerKeyOnWorker)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Sorting by the address (text) and by HITS (numbers), both ways in turn.
void BM_PeerSort(benchmark::State& state) {
    MainWindow& window = window_with(static_cast<int>(state.range(0)));
    panel(window).clear_filter();
    const auto column = static_cast<int>(state.range(1));
    bool descending = false;
    for (auto _ : state) {
        panel(window).sort_by_column(column, descending);
        QApplication::processEvents();
        descending = !descending;
    }
}
BENCHMARK(BM_PeerSort)
    ->Args({100000, static_cast<int>(PeerColumn::ip)})
    ->Args({100000, static_cast<int>(PeerColumn::hits)})
    ->Unit(benchmark::kMillisecond);

// A cycle that lists 2,000 sockets: 1,000 peers seen again and 1,000 new
// ones, filed in the store and committed; only the table's work is timed.
void BM_PeerApplyCycle(benchmark::State& state) {
    const int peers = static_cast<int>(state.range(0));
    MainWindow& window = window_with(peers);
    panel(window).clear_filter();
    OndrelApp& app = window.app();
    int fresh = peers;
    int cycle = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AppAccess::store(app)
            .write([&](JSONStore& documents, StoreIndexes&) {
                ConnectionRecord record;
                record.proto = "tcp";
                record.state = "ESTAB";
                record.local_ip = "192.168.1.20";
                record.local_port = 15365;
                record.remote_port = 443;
                record.observed_at = "2024-06-01T00:00:00+00:00";
                for (int i = 0; i < 1000; ++i) {
                    record.remote_ip = peer_ip((cycle * 1000 + i) * 97 % peers);
                    documents.update_peer(record);
                    record.remote_ip = peer_ip(fresh++);
                    documents.update_peer(record);
                }
                documents.save_peer_notes(peer_ip(0), "cycle " + std::to_string(cycle++));
            })
            .run();  // the cycle's journal line, as the cycle's end writes it
        state.ResumeTiming();
        panel(window).apply_changes();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_PeerApplyCycle)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_window_benchmarks(argc, argv, [] {
        windows.clear();
        apps.clear();
    });
}
