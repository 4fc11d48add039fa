// Renders the main window to PNG files after a few "Scan Now", in both themes,
// at the initial, the minimum and a wide window size and at 1366x768 and
// 1920x1080, and beside it a peer
// details window, the Policies window and the Activity window over a seeded
// week of points:
//   ondrel-screenshots OUTPUT_DIR
// Meant for the offscreen platform with HOME pointing at a scratch directory
// and a fake `ss` first on PATH (scripts/screenshots sets this up).

#include <QApplication>
#include <QChart>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QItemSelectionModel>
#include <QLineSeries>
#include <QPixmap>
#include <QSize>
#include <QTableView>
#include <QThread>

#include <boost/json/object.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/activity.hpp"
#include "core/json_files.hpp"
#include "core/records.hpp"
#include "ui/widgets/connection_panel.hpp"
#include "ui/widgets/fitted_columns.hpp"
#include "ui/widgets/peer_panel.hpp"
#include "ui/widgets/time_range_box.hpp"
#include "ui/windows/activity_window.hpp"
#include "ui/windows/main_window.hpp"
#include "ui/windows/peer_details_window.hpp"
#include "ui/windows/policy_list_window.hpp"
#ifdef ONDREL_TEST_LOCATIONS
#include "support/location_db.hpp"
#endif
#ifdef ONDREL_TEST_TRAFFIC
#include "support/app_access.hpp"
#endif

namespace {

// Lets the event loop run until the window has shown the scan.
bool wait_for_scan(ondrel::MainWindow& window) {
    QDeadlineTimer deadline(10000);
    while (!window.status_text().startsWith(QStringLiteral("Last scan complete"))) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

const char* const DETAILS_PEER = "198.51.100.7";

// A week of points up to the current minute, as a busy router gives: a daily
// rise and fall, a dip one night, a stop of 40 minutes two days ago, three
// hours closed last night but for one "Scan Now" in the middle, and the odd
// burst of new peers and of blocked hits.
std::vector<ondrel::ActivityPoint> seeded_week(std::int64_t now_minute) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<ondrel::ActivityPoint> points;
    for (std::int64_t minute = now_minute - ondrel::ACTIVITY_KEPT_MINUTES + 1; minute <= now_minute;
         ++minute) {
        const std::int64_t age = now_minute - minute;
        if (age >= 2 * 1440 + 600 && age < 2 * 1440 + 640) {
            continue;  // the program was not running
        }
        if (age >= 11 * 60 && age < 14 * 60 && age != 12 * 60 + 30) {
            continue;  // closed, but for one scan
        }
        const double local_hour =
            QDateTime::fromSecsSinceEpoch(minute * 60).time().hour() + (minute % 60) / 60.0;
        double level = 170 + 70 * std::sin((local_hour - 9) / 24 * 2 * std::numbers::pi);
        if (age >= 4 * 1440 + 120 && age < 4 * 1440 + 300) {
            level *= 0.45;  // the night the peer count dropped
        }
        level += 8 * noise(random);
        ondrel::ActivityPoint point;
        point.minute = minute;
        point.scans = 12;
        point.connections = static_cast<std::int64_t>(level);
        point.established = static_cast<std::int64_t>(level * 0.78);
        point.unique_peers = static_cast<std::int64_t>(level * 0.62);
        point.listeners = 5;
        point.new_peers = static_cast<std::int64_t>(std::max(0.0, 3 + 3 * noise(random)));
        point.reconnects = static_cast<std::int64_t>(std::max(0.0, 1 + 2 * noise(random)));
        point.blocked_hits = noise(random) > 0.97 ? 12 : 0;
        // The router's bandwidth follows its connections: a megabyte or two a minute.
        point.bytes_in = static_cast<std::int64_t>(level * 9'000);
        point.bytes_out = static_cast<std::int64_t>(level * 6'500);
        points.push_back(point);
    }
    return points;
}

// History entries of DETAILS_PEER from other connections of the past week,
// for the presence strip: (start, end) in minutes before now.
boost::json::object seeded_history(std::int64_t now_minute) {
    const std::pair<int, int> spans[] = {
        {6 * 1440 + 300, 6 * 1440 + 120},
        {3 * 1440 + 900, 3 * 1440 + 600},
        {20 * 60, 17 * 60},
        {6 * 60, 5 * 60 + 15},
        {95, 40},
    };
    boost::json::object history;
    int port = 40100;
    for (const auto& [start, end] : spans) {
        auto at = [now_minute](int before) { return ondrel::minute_text(now_minute - before); };
        history["tcp|192.168.1.20:15365|" + std::string(DETAILS_PEER) + ":" +
                std::to_string(port++) + "|2412|ESTAB"] = {
            {"first_seen", at(start)}, {"last_seen", at(end)}, {"seen_count", 12},
            {"reconnect_count", 0},    {"was_active", false},
        };
    }
    return history;
}

void seed_store() {
    const ondrel::DataPaths& paths = ondrel::default_paths();
    const std::int64_t now_minute = QDateTime::currentSecsSinceEpoch() / 60;
    ondrel::ensure_dirs(paths);
    ondrel::save_json(paths.activity_path, ondrel::to_json(seeded_week(now_minute)));
    ondrel::save_json(paths.connection_history_path, seeded_history(now_minute));
#ifdef ONDREL_TEST_LOCATIONS
    const std::filesystem::path locations = paths.data_dir / "test-location.db";
    ondrel::testing::write_location_database(locations);
    ondrel::save_json(paths.config_path, boost::json::object{{"location_db", locations.string()}});
#endif
}

#ifdef ONDREL_TEST_TRAFFIC
// What a socket source that counts bytes adds to the fake `ss` table: two more
// cycles over the last scan's sockets, five seconds apart, in which every
// established TCP connection carries bytes, so that the tables show sizes,
// rates and round trips.
void add_traffic(ondrel::OndrelApp& app) {
    std::vector<ondrel::ConnectionRecord> live;
    for (const ondrel::IndexedRecord& entry : app.all_records()) {
        if (entry.live) {
            live.push_back(*entry.record);
        }
    }
    for (std::uint64_t cycle = 1; cycle <= 2; ++cycle) {
        std::vector<ondrel::ConnectionRecord> records = live;
        std::uint64_t socket = 0;
        for (ondrel::ConnectionRecord& record : records) {
            ++socket;
            if (const auto at = ondrel::instant_of(record.observed_at)) {
                record.observed_at = ondrel::TimeText(ondrel::format_utc_iso(
                    *at + std::chrono::seconds(5 * static_cast<int>(cycle))));
            }
            if (!record.proto.view().starts_with("tcp") || record.state.view() != "ESTAB") {
                continue;
            }
            const std::uint64_t in = (socket * 7919 % 97 + 3) * 6'100;
            const std::uint64_t out = in / 4;
            const std::uint64_t more = cycle == 2 ? 1 : 0;
            record.traffic = ondrel::SocketTraffic{
                in + more * (socket % 5 + 1) * 26'000, out + more * (socket % 3 + 1) * 4'500,
                static_cast<std::int64_t>(20'000 + socket * 3571 % 200 * 1'000)};
        }
        ondrel::testing::AppAccess::store_cycle(app, std::move(records));
    }
}
#endif

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

bool save(QWidget& window, const QDir& dir, const QString& name) {
    settle();
    const QString path = dir.filePath(name);
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    seed_store();
    ondrel::OndrelApp app;
    ondrel::MainWindow window(app);
    window.show();
    window.start_scan_now();
    if (!wait_for_scan(window)) {
        std::fprintf(stderr, "the scan did not complete\n");
        return 1;
    }
    // A few stored actions and notes, so that the tables and the secondary
    // windows show what they are for.
    const std::pair<const char*, const char*> ACTIONS[] = {
        {"203.0.113.45", "redirect"}, {"198.51.100.23", "observe"}, {"198.51.100.88", "block"}};
    for (const auto& [ip, action] : ACTIONS) {
        for (const ondrel::IndexedRecord& entry : window.app().all_records()) {
            if (ondrel::peer_ip_for_record(*entry.record) == ip) {
                window.app().apply_action(ondrel::record_key(*entry.record), action);
                break;
            }
        }
    }
    window.app().save_notes(DETAILS_PEER,
                            "Seen since the router restarted.\nNothing unusual so far.");
    // Names in the tables: the loopback address's, and one longer than its
    // column, which the tables show elided.
    window.app().apply_resolved_name("203.0.113.45", "host-203-0-113-45.customer.example.net");
    window.resolve_peer_name(QStringLiteral("127.0.0.1"));
    // More scans, so that the event log holds more lines than the rows it shows.
    for (int scan = 0; scan < 10; ++scan) {
        window.start_scan_now();
        if (!wait_for_scan(window)) {
            std::fprintf(stderr, "a scan did not complete\n");
            return 1;
        }
    }
#ifdef ONDREL_TEST_TRAFFIC
    add_traffic(app);
    window.findChild<ondrel::ConnectionPanel*>()->apply_changes();
#endif
    window.findChild<ondrel::ConnectionPanel*>()->apply_filter();
    auto* peers = window.findChild<ondrel::PeerPanel*>();
    peers->refresh();
    peers->columns()->choose_shown(static_cast<int>(ondrel::PeerColumn::traffic), true);
    // Where the peers are, for the details window and the Activity window,
    // once the worker has found them.
    for (int wait = 0; wait < 50; ++wait) {
        settle();
        QThread::msleep(10);
    }
    // One selected row shows the selection colours.
    auto* connections = window.findChild<QTableView*>(QStringLiteral("connection_table"));
    connections->setCurrentIndex(connections->model()->index(1, 0));

    bool ok = true;
    for (const char* theme : {"dark", "light"}) {
        if (window.theme() != QLatin1String(theme)) {
            window.toggle_theme();
        }
        // The usual screens: a laptop's, the initial size, a full HD one.
        for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
            window.resize(size);
            ok = save(window, dir,
                      QStringLiteral("main-%1-%2x%3.png")
                          .arg(theme)
                          .arg(size.width())
                          .arg(size.height())) &&
                 ok;
        }
        window.resize(1540, 920);
        ok = save(window, dir, QStringLiteral("main-%1.png").arg(theme)) && ok;
        // Wide enough for every column of both tables, the traffic columns among them.
        window.resize(2400, 920);
        ok = save(window, dir, QStringLiteral("main-%1-wide.png").arg(theme)) && ok;
        window.resize(window.minimumSize());
        ok = save(window, dir, QStringLiteral("main-%1-minimum.png").arg(theme)) && ok;

        if (ondrel::PeerDetailsWindow* details = window.open_peer_details(DETAILS_PEER)) {
            ok = save(*details, dir, QStringLiteral("peer-details-%1.png").arg(theme)) && ok;
            details->close();
        } else {
            ok = false;
        }
        ondrel::PolicyListWindow* policies = window.open_policies_window();
        ok = save(*policies, dir, QStringLiteral("policies-%1.png").arg(theme)) && ok;
        policies->close();

        // The week, with the point of two days ago at noon hovered.
        ondrel::ActivityWindow* activity = window.open_activity_window();
        activity->range_box()->setCurrentIndex(ondrel::TimeRangeBox::week);
        const QDateTime hovered = QDateTime::currentDateTime().addDays(-2);
        auto* first_line = static_cast<QLineSeries*>(activity->levels_chart()->series().value(0));
        emit first_line->hovered(
            QPointF(
                static_cast<double>(QDateTime(hovered.date(), QTime(12, 0)).toMSecsSinceEpoch()),
                0),
            true);
        ok = save(*activity, dir, QStringLiteral("activity-%1.png").arg(theme)) && ok;
        activity->range_box()->setCurrentIndex(ondrel::TimeRangeBox::day);
        ok = save(*activity, dir, QStringLiteral("activity-%1-day.png").arg(theme)) && ok;
        activity->range_box()->setCurrentIndex(ondrel::TimeRangeBox::hour);
        ok = save(*activity, dir, QStringLiteral("activity-%1-hour.png").arg(theme)) && ok;
        activity->close();
    }
    return ok ? 0 : 1;
}
