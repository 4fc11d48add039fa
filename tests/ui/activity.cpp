// The Activity window and the peer details' presence strip, through the real
// main window on the offscreen platform, over points and history written into
// a temporary home.

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPointer>
#include <QTest>

#include <boost/json.hpp>

#include "core/activity.hpp"
#include "support/window_support.hpp"
#include "ui/theme/themes.hpp"
#include "ui/widgets/presence_strip.hpp"
#include "ui/widgets/time_range_box.hpp"
#include "ui/windows/activity_window.hpp"
#include "ui/windows/peer_details_window.hpp"

using namespace ondrel;
using namespace ondrel::testing;
namespace json = boost::json;

namespace {

std::int64_t now_minute() {
    return QDateTime::currentSecsSinceEpoch() / 60;
}

ActivityPoint point_at(std::int64_t minute, std::int64_t connections) {
    ActivityPoint point;
    point.minute = minute;
    point.scans = 12;
    point.connections = connections;
    point.established = connections - 2;
    point.new_peers = 1;
    return point;
}

QLineSeries* first_line(QChart* chart) {
    return static_cast<QLineSeries*>(chart->series().value(0));
}

ActivityWindow* open_by_button(MainWindow& window) {
    QTest::mouseClick(button(window, "activity_button"), Qt::LeftButton);
    return window.findChild<ActivityWindow*>();
}

}  // namespace

class TestActivity : public QObject {
    Q_OBJECT

  private slots:
    void an_empty_history_shows_empty_charts_and_says_why() {
        Home home;
        OndrelApp app(home.paths);
        MainWindow window(app);
        window.show();
        ActivityWindow* activity = open_by_button(window);
        QVERIFY(activity);
        QCOMPARE(activity->windowTitle(), QStringLiteral("Activity"));
        QVERIFY(activity->isWindow());
        QCOMPARE(activity->parentWidget(), &window);
        QVERIFY(!activity->empty_label()->isHidden());
        QCOMPARE(activity->levels_chart()->series().size(), 4);
        QCOMPARE(activity->events_chart()->series().size(), 3);
        QCOMPARE(first_line(activity->levels_chart())->count(), 0);
        QCOMPARE(activity->point_text_near(0), QString());
        // One window: the button brings it back rather than opening another.
        QCOMPARE(open_by_button(window), activity);
        QCOMPARE(window.findChildren<ActivityWindow*>().size(), 1);
    }

    void points_over_the_chosen_span_in_local_time_and_theme() {
        Home home;
        const std::int64_t now = now_minute();
        json::array points;
        for (const ActivityPoint& point :
             {point_at(now - 3 * 1440, 30), point_at(now - 90, 20), point_at(now - 2, 12)}) {
            points.push_back(to_json(point));
        }
        std::filesystem::create_directories(home.paths.data_dir);
        save_json(home.paths.activity_path, points);
        OndrelApp app(home.paths);
        MainWindow window(app);
        ActivityWindow* activity = window.open_activity_window();

        const std::pair<TimeRangeBox::Range, int> spans[] = {
            {TimeRangeBox::hour, 1}, {TimeRangeBox::day, 2}, {TimeRangeBox::week, 3}};
        for (const auto& [range, count] : spans) {
            activity->range_box()->setCurrentIndex(range);
            QCOMPARE(first_line(activity->levels_chart())->count(), count);
            QCOMPARE(first_line(activity->events_chart())->count(), count);
            QVERIFY(activity->empty_label()->isHidden());
        }
        // The x axis is time: the point's minute, shown in local time up to now.
        QLineSeries* line = first_line(activity->levels_chart());
        const qint64 newest = (now - 2) * 60 * 1000;
        QCOMPARE(line->at(2), QPointF(static_cast<double>(newest), 12));
        auto* axis = static_cast<QDateTimeAxis*>(activity->levels_chart()->axes(Qt::Horizontal)[0]);
        QCOMPARE(axis->max().timeSpec(), Qt::LocalTime);
        QVERIFY(axis->max().toMSecsSinceEpoch() >= newest);

        // Hovering near a point names its local time and its figures.
        emit line->hovered(QPointF(static_cast<double>(newest + 20 * 1000), 11), true);
        const QString local =
            QDateTime::fromMSecsSinceEpoch(newest).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        QCOMPARE(activity->hover_label()->text(),
                 local + QStringLiteral(": 12 connections, 10 established, 0 unique peers, "
                                        "0 listeners, 1 new peers, 0 reconnects, "
                                        "0 blocked hits, 12 scans"));

        // The charts follow the theme of the main window.
        QCOMPARE(activity->levels_chart()->backgroundBrush().color(), QColor(DARK_PALETTE.bg));
        window.toggle_theme();
        QCOMPARE(activity->levels_chart()->backgroundBrush().color(), QColor(LIGHT_PALETTE.bg));
        QCOMPARE(activity->events_chart()->plotAreaBackgroundBrush().color(),
                 QColor(LIGHT_PALETTE.field));
    }

    void every_scan_redraws_the_open_window() {
        Home home;
        FakeCommands commands;
        commands.add_printing("ss", read_fixture("ss_worked_example.txt"));
        OndrelApp app(home.paths);
        MainWindow window(app);
        QPointer<ActivityWindow> activity = window.open_activity_window();
        activity->range_box()->setCurrentIndex(TimeRangeBox::hour);
        window.start_scan_now();
        QTRY_VERIFY(window.status_text().startsWith(QStringLiteral("Last scan complete")));
        QCOMPARE(activity->points().size(), std::size_t{1});
        QCOMPARE(activity->points()[0].scans, 1);
        QCOMPARE(activity->points()[0].connections, 11);
        QCOMPARE(first_line(activity->levels_chart())->count(), 1);
        QVERIFY(activity->empty_label()->isHidden());

        // Closed, it goes away; the next scan has nothing to redraw.
        activity->close();
        QTRY_VERIFY(activity.isNull());
        QTRY_VERIFY(button(window, "scan_button")->isEnabled());
        window.start_scan_now();
        QTRY_COMPARE(
            times_logged(window, QStringLiteral("Scan complete: 11 matching connection(s)")), 2);
    }

    void peer_details_show_when_the_peer_was_connected() {
        Home home;
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        auto at = [now](std::int64_t seconds_ago) {
            return format_utc_iso(std::chrono::sys_time<std::chrono::microseconds>(
                std::chrono::seconds(now - seconds_ago)));
        };
        json::object history;
        history["tcp|192.168.1.20:1|198.51.100.7:2|1|ESTAB"] = {{"first_seen", at(30 * 60)},
                                                                {"last_seen", at(10 * 60)}};
        history["tcp|192.168.1.20:3|198.51.100.7:4|1|ESTAB"] = {{"first_seen", at(3 * 86400)},
                                                                {"last_seen", at(3 * 86400 - 60)}};
        history["tcp|192.168.1.20:5|203.0.113.9:6|1|ESTAB"] = {{"first_seen", at(600)},
                                                               {"last_seen", at(0)}};
        std::filesystem::create_directories(home.paths.data_dir);
        save_json(home.paths.connection_history_path, history);
        json::object peers;
        peers["198.51.100.7"] = {{"ip", "198.51.100.7"}};
        save_json(home.paths.peers_path, peers);
        OndrelApp app(home.paths);
        MainWindow window(app);

        PeerDetailsWindow* details = window.open_peer_details("198.51.100.7");
        QVERIFY(details);
        PresenceStrip* strip = details->presence_strip();
        QCOMPARE(strip->summary(), QStringLiteral("20m 00s connected, in 1 period(s)"));
        strip->range_box()->setCurrentIndex(TimeRangeBox::week);
        QCOMPARE(strip->summary(), QStringLiteral("21m 00s connected, in 2 period(s)"));
        QCOMPARE(child<QLabel>(*strip, "presence_summary")->text(), strip->summary());
    }
};

QTEST_MAIN(TestActivity)
#include "activity.moc"
