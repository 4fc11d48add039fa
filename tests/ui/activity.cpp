// The Activity window and the peer details' presence strip, through the real
// main window on the offscreen platform, over points and history written into
// a temporary home.

#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFontMetrics>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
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

// Whole minutes since the Unix epoch, with the seconds dropped by the integer division. Activity
// points are stored by this number, and times 60 * 1000 it gives the milliseconds of the charts' x
// axis.
std::int64_t now_minute() {
    return QDateTime::currentSecsSinceEpoch() / 60;
}

// Established is derived as two below the connections, so callers pass at least 2: 12 connections
// give the 10 established that the hover text is checked for. Fields not set here keep their
// defaults, which the same text shows as 0.
ActivityPoint point_at(std::int64_t minute, std::int64_t connections) {
    ActivityPoint point;
    point.minute = minute;
    point.scans = 12;
    point.connections = connections;
    point.established = connections - 2;
    point.new_peers = 1;
    return point;
}

// The result is null on a chart without series and the cast is unchecked, so a caller must know
// that the chart holds a line series first.
QLineSeries* first_line(QChart* chart) {
    return static_cast<QLineSeries*>(chart->series().value(0));
}

// The series drawing the figure `name`, in the chart's order: its runs.
QList<QLineSeries*> lines_named(QChart* chart, const QString& name) {
    // Several series may carry one name, because a gap in the points splits a figure into separate
    // lines. The cast relies on the figure being drawn with line series.
    QList<QLineSeries*> lines;
    for (QAbstractSeries* series : chart->series()) {
        if (series->name() == name) {
            lines << static_cast<QLineSeries*>(series);
        }
    }
    return lines;
}

// The number of points of each run drawn for the figure `name`.
QList<qsizetype> run_sizes(QChart* chart, const QString& name) {
    // One number per run, so a list such as 101, 1, 29 tells both where a figure was split and how
    // much of it was drawn.
    QList<qsizetype> sizes;
    for (QLineSeries* line : lines_named(chart, name)) {
        sizes << line->count();
    }
    return sizes;
}

// The names in a chart's legend.
QStringList legend_names(QChart* chart) {
    // Qt gives each series a legend marker of its own, so a figure split into four runs has four.
    // Skipping the hidden ones leaves the names a user reads.
    QStringList names;
    for (QLegendMarker* marker : chart->legend()->markers()) {
        if (marker->isVisible()) {
            names << marker->label();
        }
    }
    return names;
}

// Goes through the real button, so its connection to the window is tested too. The result is null
// when the click opened nothing, which callers check before using it.
ActivityWindow* open_by_button(MainWindow& window) {
    QTest::mouseClick(button(window, "activity_button"), Qt::LeftButton);
    return window.findChild<ActivityWindow*>();
}

}  // namespace

// Each test writes its stored files into a home of its own, then builds the app and the main
// window over them, then opens the window under test. That order matters: the expected figures
// come from data that was on disk before the app started. Times are laid out backwards from one
// reading of the clock, so that they fall inside or outside the chosen span.
class TestActivity : public QObject {
    Q_OBJECT

  private slots:
    void an_empty_history_shows_empty_charts_and_says_why() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        ActivityWindow* activity = open_by_button(window);
        QVERIFY(activity);
        QCOMPARE(activity->windowTitle(), QStringLiteral("Activity"));
        QVERIFY(activity->isWindow());
        QCOMPARE(activity->parentWidget(), &window);
        // isHidden() asks whether the widget itself was hidden, so the answer does not depend on
        // its parents being on screen.
        QVERIFY(!activity->empty_label()->isHidden());
        // A figure without points still keeps one empty series: four for the levels and three for
        // the events. This also makes the first_line() call below valid.
        QCOMPARE(activity->levels_chart()->series().size(), 4);
        QCOMPARE(activity->events_chart()->series().size(), 3);
        QCOMPARE(first_line(activity->levels_chart())->count(), 0);
        // With no points there is no nearest one, so the text is empty even for a time of 0.
        QCOMPARE(activity->point_text_near(0), QString());
        // Without counted traffic, the bandwidth row is left out.
        QVERIFY(activity->findChild<QWidget*>(QStringLiteral("bandwidth_chart"))->isHidden());
        QVERIFY(activity->findChild<QWidget*>(QStringLiteral("top_peers_chart"))->isHidden());
        // One window: the button brings it back rather than opening another.
        QCOMPARE(open_by_button(window), activity);
        // The comparison before this could also pass with a second window open, if findChild() met
        // the old one first. Counting the children rules that out.
        QCOMPARE(window.findChildren<ActivityWindow*>().size(), 1);
    }

    // The charts' titles are drawn in the theme's text colour, on its
    // background, in both themes; "Peers by country" says why it is empty
    // when every peer of the span is at a local address, and says nothing
    // over an empty span.
    void titles_read_and_an_all_local_span_says_so_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("dark") << "dark";
        QTest::newRow("light") << "light";
    }
    void titles_read_and_an_all_local_span_says_so() {
        QFETCH(QString, theme);
        Home home;
        // The theme is stored before the app is built, so the window is expected to open in it
        // without a toggle.
        home.write_config(json::object{{"theme", theme.toStdString()}});
        json::object peers;
        const std::string now = utc_now_iso();
        // Three kinds of local address: loopback, a private IPv4 network and IPv6 link-local. All
        // were last seen now, so they lie inside the span and the notice cannot be due to an empty
        // one.
        for (const char* ip : {"127.0.0.1", "192.168.1.7", "fe80::1"}) {
            peers[ip] = {{"ip", ip}, {"last_seen", now}, {"hit_count", 1}};
        }
        std::filesystem::create_directories(home.paths.data_dir);
        save_json(home.paths.peers_path, peers);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        ActivityWindow* activity = open_by_button(window);
        QVERIFY(activity);
        const ThemePalette& palette = palette_for(theme);
        // findChildren() also returns views that are hidden for want of data, so their titles are
        // checked as well.
        for (QChartView* view : activity->findChildren<QChartView*>()) {
            QCOMPARE(view->chart()->titleBrush().color(), QColor(palette.text));
            QVERIFY(view->chart()->titleFont().bold());
        }
        auto* notice = child<QLabel>(*activity, "countries_notice");
        QVERIFY(!notice->isHidden());
        QCOMPARE(notice->text(), QStringLiteral("All peers in this span are local addresses"));

        // One peer of the world, of no known country: no notice.
        peers["198.51.100.7"] = {{"ip", "198.51.100.7"}, {"last_seen", now}, {"hit_count", 1}};
        // A second home and app start from the extended peer list. The three local peers are still
        // in it, so this shows that a single peer elsewhere is enough to drop the notice.
        Home other;
        std::filesystem::create_directories(other.paths.data_dir);
        save_json(other.paths.peers_path, peers);
        OndrelApp other_app(other.paths, own_system());
        MainWindow other_window(other_app);
        other_window.show();
        ActivityWindow* other_activity = open_by_button(other_window);
        QVERIFY(child<QLabel>(*other_activity, "countries_notice")->isHidden());
    }

    void lines_break_where_nothing_was_recorded_and_long_spans_show_dates() {
        TestWindow t;
        // Read once, so that the stored points and the positions expected further down are counted
        // from the same minute even if the clock moves on during the test.
        const std::int64_t now = now_minute();
        // One point three days ago, every minute from 300 to 200 minutes ago,
        // one alone two hours ago, and every minute over the last half hour.
        json::array points{to_json(point_at(now - 3 * 1440, 30))};
        // Both ends are included, which makes 300 - 200 + 1 = 101 points in this run.
        for (std::int64_t minute = now - 300; minute <= now - 200; ++minute) {
            points.push_back(to_json(point_at(minute, 20)));
        }
        // It has no neighbour within the hour on either side, so it must form a run of one point.
        points.push_back(to_json(point_at(now - 120, 16)));
        // From 30 to 2 minutes ago, both included, is 29 points. All of them lie within the last
        // hour.
        for (std::int64_t minute = now - 30; minute <= now - 2; ++minute) {
            points.push_back(to_json(point_at(minute, 12)));
        }
        std::filesystem::create_directories(t.home.paths.data_dir);
        save_json(t.home.paths.activity_path, points);
        // Opened after the points are saved, so that the app starts with them as its history.
        t.open();
        ActivityWindow* activity = t.window->open_activity_window();

        // An axis label at 14:00 on 16 December 2026.
        const QDateTime labelled(QDate(2026, 12, 16), QTime(14, 0));
        struct Span {
            TimeRangeBox::Range range;
            QList<qsizetype> runs;  // the points of each run, oldest first
            QString label;
        };
        // The order takes the charts from one run to four and then back to three, so series have
        // to be added and also removed. The hour holds the newest run alone, the day leaves out
        // the point of three days ago, and the week holds all four runs.
        const Span spans[] = {
            {TimeRangeBox::hour, {29}, QStringLiteral("14:00")},
            {TimeRangeBox::week, {1, 101, 1, 29}, QStringLiteral("16 Dec 14:00")},
            {TimeRangeBox::day, {101, 1, 29}, QStringLiteral("16 Dec 14:00")},
        };
        const std::pair<QChart*, QStringList> charts[] = {
            {activity->levels_chart(), {"Connections", "Established", "Unique peers", "Listeners"}},
            {activity->events_chart(), {"New peers", "Reconnects", "Blocked hits"}},
        };
        activity->show();
        QVERIFY(QTest::qWaitForWindowExposed(activity));
        for (const Span& span : spans) {
            // The range's enum value serves as the index in the box, so the two must keep the same
            // order.
            activity->range_box()->setCurrentIndex(span.range);
            QCoreApplication::processEvents();  // lays the legends out
            for (const auto& [chart, names] : charts) {
                for (const QString& name : names) {
                    // All figures break at the same minutes, including those that are 0
                    // throughout, since a gap is a missing point and not a low value.
                    QCOMPARE(run_sizes(chart, name), span.runs);
                }
                // Each figure is named once, and no series is left over from a
                // span with more runs.
                QCOMPARE(legend_names(chart), names);
                // For the week this is 4 names * 4 runs = 16 series in the levels chart and 3 * 4
                // = 12 in the events chart. A run left behind when the day follows would make the
                // product fail.
                QCOMPARE(chart->series().size(), names.size() * span.runs.size());
                auto* axis = static_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal)[0]);
                // The C locale keeps the month's short name in English whatever the machine's
                // language, so the label can be compared as fixed text.
                QCOMPARE(QLocale::c().toString(labelled, axis->format()), span.label);
            }
            QVERIFY(activity->empty_label()->isHidden());
        }

        // The last run ends at the newest point, on the x axis of time in local
        // time, up to now; the point alone shows as a dot.
        const QList<QLineSeries*> runs =
            lines_named(activity->levels_chart(), QStringLiteral("Connections"));
        // The day is still the chosen span, so the runs are the 101 points, the lone point and the
        // newest 29. A point's x is its minute in milliseconds and its y the number of
        // connections.
        QCOMPARE(runs[1]->at(0), QPointF(static_cast<double>((now - 120) * 60 * 1000), 16));
        // A line through one point has no length and would draw nothing, so that run alone shows
        // its point.
        QCOMPARE((QList<bool>{runs[0]->pointsVisible(), runs[1]->pointsVisible(),
                              runs[2]->pointsVisible()}),
                 (QList<bool>{false, true, false}));
        QLineSeries* newest_run = runs[2];
        const qint64 newest = (now - 2) * 60 * 1000;
        // Index 28 is the last of the 29 points, the one of two minutes ago.
        QCOMPARE(newest_run->at(28), QPointF(static_cast<double>(newest), 12));
        auto* axis = static_cast<QDateTimeAxis*>(activity->levels_chart()->axes(Qt::Horizontal)[0]);
        QCOMPARE(axis->max().timeSpec(), Qt::LocalTime);
        QVERIFY(axis->max().toMSecsSinceEpoch() >= newest);

        // Hovering near a point names its local time and its figures.
        emit newest_run->hovered(QPointF(static_cast<double>(newest + 20 * 1000), 11), true);
        const QString local =
            QDateTime::fromMSecsSinceEpoch(newest).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        // The hover lay 20 seconds after the point and one below its value, yet the point's own
        // minute and figures are given. The position therefore needs to be near, not exact.
        QCOMPARE(activity->hover_label()->text(),
                 local + QStringLiteral(": 12 connections, 10 established, 0 unique peers, "
                                        "0 listeners, 1 new peers, 0 reconnects, "
                                        "0 blocked hits, 12 scans"));

        // A tick a day over 7 days where there is room; a narrow window shows
        // fewer ticks rather than labels cut short.
        activity->range_box()->setCurrentIndex(TimeRangeBox::week);
        // Emptied so that the long hover text has no part in how narrow the window can become.
        activity->hover_label()->clear();
        activity->resize(1600, 720);
        // Seven days have eight ticks, since both ends carry one. The count is waited for because
        // the layout may follow the resize later, in the event loop. The axis was fetched under
        // the day span, so it must be the same object after the change of range.
        QTRY_COMPARE(axis->tickCount(), 8);
        activity->resize(480, 720);
        QTRY_VERIFY(axis->tickCount() < 8);
        const QString widest = QLocale().toString(axis->max(), axis->format());
        // Also keeps the divisor below from being 0, as a failed check leaves the test here.
        QVERIFY(axis->tickCount() >= 2);
        // The ticks bound one interval fewer than their number: 3 ticks over 400 pixels leave 200
        // for each label. That room must hold the text as it is drawn, in the axis's own font and
        // the default locale.
        QVERIFY(activity->levels_chart()->plotArea().width() / (axis->tickCount() - 1) >=
                QFontMetrics(axis->labelsFont()).horizontalAdvance(widest));

        // The charts follow the theme of the main window.
        QCOMPARE(activity->levels_chart()->backgroundBrush().color(), QColor(DARK_PALETTE.bg));
        // The activity window is already open here, so it must recolour itself rather than pick up
        // the theme when it is next opened.
        t.window->toggle_theme();
        QCOMPARE(activity->levels_chart()->backgroundBrush().color(), QColor(LIGHT_PALETTE.bg));
        QCOMPARE(activity->events_chart()->plotAreaBackgroundBrush().color(),
                 QColor(LIGHT_PALETTE.field));
    }

    void bandwidth_per_minute_and_top_peers_by_traffic() {
        TestWindow t;
        const std::int64_t now = now_minute();
        json::array points;
        // From 20 to 2 minutes ago, both included, is 19 points in one unbroken run.
        for (std::int64_t minute = now - 20; minute <= now - 2; ++minute) {
            ActivityPoint point = point_at(minute, 10);
            // The minute five ago is the peak. It is the point at index 15, since the run starts
            // 20 minutes ago and 20 - 5 = 15.
            point.bytes_in = minute == now - 5 ? 2'400'000 : 1'000'000;
            point.bytes_out = 500'000;
            points.push_back(to_json(point));
        }
        std::filesystem::create_directories(t.home.paths.data_dir);
        save_json(t.home.paths.activity_path, points);
        // Three peers with traffic, one of them seen only before the span,
        // and one without.
        const std::string seen_now = minute_text(now - 3);
        const std::string seen_before = minute_text(now - 3 * 1440);
        // The times are held by reference, so the two strings above must outlive this array.
        const struct {
            const char* ip;
            const std::string& last_seen;
            std::optional<std::pair<int, int>> bytes;
        } peers[] = {
            {"198.51.100.1", seen_now, std::pair{1'500, 500}},
            {"198.51.100.2", seen_now, std::pair{9'000'000, 1'000'000}},
            {"198.51.100.3", seen_before, std::pair{50'000'000, 0}},
            {"198.51.100.4", seen_now, std::nullopt},
        };
        json::object stored;
        for (const auto& peer : peers) {
            json::object entry{{"ip", peer.ip}, {"last_seen", peer.last_seen}};
            // A peer without traffic gets no byte fields at all, which is not the same as storing
            // zeros.
            if (peer.bytes) {
                entry["bytes_in"] = peer.bytes->first;
                entry["bytes_out"] = peer.bytes->second;
            }
            stored[peer.ip] = std::move(entry);
        }
        save_json(t.home.paths.peers_path, stored);
        t.open();
        ActivityWindow* activity = t.window->open_activity_window();
        activity->range_box()->setCurrentIndex(TimeRangeBox::hour);

        QVERIFY(!activity->findChild<QWidget*>(QStringLiteral("bandwidth_chart"))->isHidden());
        QCOMPARE(legend_names(activity->bandwidth_chart()), (QStringList{"Bytes in", "Bytes out"}));
        // Counted in the unit of the busiest minute.
        QCOMPARE(activity->bandwidth_unit(), QStringLiteral("MB"));
        const QList<QLineSeries*> in = lines_named(activity->bandwidth_chart(), "Bytes in");
        QCOMPARE(in.size(), 1);
        QCOMPARE(in[0]->count(), 19);
        // 2'400'000 bytes divided by the megabyte of 1'000'000. The chart's values are already
        // scaled to the unit, not left as bytes.
        QCOMPARE(in[0]->at(15).y(), 2.4);
        // The text picks a unit for each figure by itself: the bytes out read 500.0 kB although
        // the chart counts in MB.
        QVERIFY(activity->point_text_near((now - 5) * 60'000)
                    .endsWith(QStringLiteral("12 scans, 2.4 MB in, 500.0 kB out")));

        std::vector<std::string> ranked;
        for (const PeerTrafficTotal& peer : activity->top_peers()) {
            ranked.push_back(peer.ip);
        }
        // Ranked by both directions together, 10'000'000 bytes before 2'000. The largest peer is
        // missing because it was last seen before the hour, and the fourth because it has no
        // traffic.
        QCOMPARE(ranked, (std::vector<std::string>{"198.51.100.2", "198.51.100.1"}));
        // Over the week, the peer seen three days ago joins them, first.
        activity->range_box()->setCurrentIndex(TimeRangeBox::week);
        // The fourth peer is inside this span too but still left out for lack of traffic, so the
        // count is three and not four.
        QCOMPARE(activity->top_peers().size(), std::size_t{3});
        QCOMPARE(activity->top_peers().front().ip, std::string("198.51.100.3"));
    }

    void every_scan_redraws_the_open_window() {
        Home home;
        FakeCommands commands;
        // The ss command answers with a fixed listing, so both scans find the same 11 connections
        // whatever the machine is doing.
        commands.add_printing("ss", read_fixture("ss_worked_example.txt"));
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        // A QPointer turns null when the window is deleted. The test closes the window later and
        // waits for exactly that, which a plain pointer could not show.
        QPointer<ActivityWindow> activity = window.open_activity_window();
        activity->range_box()->setCurrentIndex(TimeRangeBox::hour);
        window.start_scan_now();
        // The scan ends some time after it was started, so its result is waited for before the
        // points are read.
        QTRY_VERIFY(window.status_text().startsWith(QStringLiteral("Last scan complete")));
        QCOMPARE(activity->points().size(), std::size_t{1});
        // One scan makes one point with a scan count of 1, so the redraw shows the new figures and
        // not merely an unchanged window.
        QCOMPARE(activity->points()[0].scans, 1);
        QCOMPARE(activity->points()[0].connections, 11);
        QCOMPARE(first_line(activity->levels_chart())->count(), 1);
        QVERIFY(activity->empty_label()->isHidden());

        // Closed, it goes away; the next scan has nothing to redraw.
        activity->close();
        // The deletion comes through the event loop after close(), hence the wait. The next scan
        // must start with the window really gone.
        QTRY_VERIFY(activity.isNull());
        // The second scan is not started until the button can be pressed again.
        QTRY_VERIFY(button(window, "scan_button")->isEnabled());
        window.start_scan_now();
        // The first scan logged this line once already, so 2 means that the second also ran to its
        // end without the window.
        QTRY_COMPARE(
            times_logged(window, QStringLiteral("Scan complete: 11 matching connection(s)")), 2);
    }

    void peer_details_show_when_the_peer_was_connected() {
        Home home;
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        // Turns an age in seconds into a stored UTC time. A larger argument is an earlier time, so
        // first_seen takes the larger of each pair.
        auto at = [now](std::int64_t seconds_ago) {
            return format_utc_iso(std::chrono::sys_time<std::chrono::microseconds>(
                std::chrono::seconds(now - seconds_ago)));
        };
        json::object history;
        // Connected from 30 to 10 minutes ago, which is 20 minutes. The ports differ between the
        // entries, so each is a connection under its own key.
        history["tcp|192.168.1.20:1|198.51.100.7:2|1|ESTAB"] = {{"first_seen", at(30 * 60)},
                                                                {"last_seen", at(10 * 60)}};
        // One minute long, three days ago: outside the strip's first span but inside the week.
        history["tcp|192.168.1.20:3|198.51.100.7:4|1|ESTAB"] = {{"first_seen", at(3 * 86400)},
                                                                {"last_seen", at(3 * 86400 - 60)}};
        // Belongs to another address and lasts up to now. If it were counted, the 20 minutes below
        // would come out longer.
        history["tcp|192.168.1.20:5|203.0.113.9:6|1|ESTAB"] = {{"first_seen", at(600)},
                                                               {"last_seen", at(0)}};
        std::filesystem::create_directories(home.paths.data_dir);
        save_json(home.paths.connection_history_path, history);
        json::object peers;
        // The peer's record holds no times, so what the strip shows has to come from the
        // connection history.
        peers["198.51.100.7"] = {{"ip", "198.51.100.7"}};
        save_json(home.paths.peers_path, peers);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);

        PeerDetailsWindow* details = window.open_peer_details("198.51.100.7");
        QVERIFY(details);
        PresenceStrip* strip = details->presence_strip();
        // The range has not been touched, so this is the strip's own starting span. It must reach
        // back over the last half hour but not three days.
        QCOMPARE(strip->summary(), QStringLiteral("20m 00s connected, in 1 period(s)"));
        strip->range_box()->setCurrentIndex(TimeRangeBox::week);
        // The week adds the old minute: 20 + 1 = 21 minutes, and two periods because days lie
        // between them.
        QCOMPARE(strip->summary(), QStringLiteral("21m 00s connected, in 2 period(s)"));
        QCOMPARE(child<QLabel>(*strip, "presence_summary")->text(), strip->summary());
    }
};

// Creates the application object before the tests run, without which no widget can be built.
QTEST_MAIN(TestActivity)
#include "activity.moc"
