// The window's table views at 10^5 rows, on the offscreen platform: replacing
// every row and painting the visible ones, with the set-up the window uses.
// Also the event log once full, where every new line drops the oldest.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ui/models/connection_table_model.hpp"
#include "ui/models/event_log_model.hpp"
#include "ui/models/table_columns.hpp"
#include "ui/theme/themes.hpp"

namespace {

std::vector<ondrel::RecordPtr> make_rows(std::size_t count) {
    std::vector<ondrel::RecordPtr> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto record = std::make_shared<ondrel::ConnectionRecord>();
        record->proto = "tcp";
        record->local_ip = "192.168.1.20";
        record->local_port = 15365;
        record->remote_ip =
            "198.51." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        record->remote_port = static_cast<std::int64_t>(10000 + i % 50000);
        record->state = "ESTAB";
        record->pid = 2412;
        record->process_name = "java";
        record->service_name = "I2P Router Transport";
        record->classification = "i2p_likely";
        record->action = "observe";
        record->observed_at = "2026-01-01T00:00:00.000001+00:00";
        record->last_seen = record->observed_at;
        record->duration_seconds = static_cast<std::int64_t>(i);
        rows.push_back(std::move(record));
    }
    return rows;
}

// Replaces all rows, lets the view lay them out and paints what is visible.
void BM_ConnectionTableRebuild(benchmark::State& state) {
    const std::vector<ondrel::RecordPtr> records =
        make_rows(static_cast<std::size_t>(state.range(0)));
    std::vector<ondrel::IndexedRecord> all;
    for (const ondrel::RecordPtr& record : records) {
        all.push_back({all.size(), record});
    }
    ondrel::ShownConnections rows;
    rows.rebuild(ondrel::ConnectionFilter{}, all);
    QTableView view;
    ondrel::ConnectionTableModel model;
    view.setModel(&model);
    ondrel::configure_table_view(&view, ondrel::CONNECTION_COLUMNS, true);
    view.resize(900, 600);
    view.show();
    for (auto _ : state) {
        model.set_rows(rows);
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_ConnectionTableRebuild)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_EventLogLineWhenFull(benchmark::State& state) {
    ondrel::EventLogModel log;
    for (int i = 0; i < ondrel::EventLogModel::MAX_ROWS; ++i) {
        log.add(QStringLiteral("line"));
    }
    // Two messages in turn: a repeat of the top row would fold into it.
    const QString messages[] = {QStringLiteral("Scan complete: 1200 matching connection(s)"),
                                QStringLiteral("Scan complete: 1201 matching connection(s)")};
    std::size_t next = 0;
    for (auto _ : state) {
        log.add(messages[next]);
        next ^= 1;
    }
}
BENCHMARK(BM_EventLogLineWhenFull);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    ondrel::select_base_style();
    ondrel::apply_palette_to_application(ondrel::DARK_PALETTE);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
