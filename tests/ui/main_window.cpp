// The main window on the offscreen platform, driven through its real widgets,
// with a temporary data directory and a fake `ss` first on PATH.

#include <QAbstractSpinBox>
#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QToolTip>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/json_files.hpp"
#include "support/gated_system.hpp"
#include "support/router_tree.hpp"
#include "support/stored_files.hpp"
#include "support/test_support.hpp"
#include "support/window_support.hpp"
#include "ui/models/connection_table_model.hpp"
#include "ui/models/event_log_model.hpp"
#include "ui/models/peer_table_model.hpp"
#include "ui/widgets/choice_combo_box.hpp"
#include "ui/widgets/fitted_columns.hpp"
#include "ui/widgets/interval_spin_box.hpp"
#include "ui/windows/main_window.hpp"

using ondrel::DataPaths;
using ondrel::MainWindow;
using ondrel::OndrelApp;
using namespace ondrel::testing;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Three sockets that pass the I2P filter, of two peers.
constexpr char SS_TABLE[] =
    "tcp ESTAB 0 0 192.168.1.20:15365 198.51.100.7:44112 users:((\"java\",pid=2412,fd=201))\n"
    "tcp ESTAB 0 0 192.168.1.20:41522 198.51.100.7:27105 users:((\"java\",pid=2412,fd=202))\n"
    "tcp LISTEN 0 50 127.0.0.1:7657 0.0.0.0:* users:((\"java\",pid=2412,fd=140))\n";

// Long addresses: the widest IPv4 and IPv6 texts with their ports.
constexpr char LONG_ADDRESS_TABLE[] =
    "tcp ESTAB 0 0 192.168.100.200:15365 203.113.255.254:65535 users:((\"java\",pid=2412,fd=201))\n"
    "tcp6 ESTAB 0 0 [2001:db8:1234:5678::abcd]:65535 [2a01:4f8:26f:f4d8::ec:1]:15365 "
    "users:((\"java\",pid=2412,fd=202))\n"
    "tcp6 ESTAB 0 0 [2001:db8:1234:5678::abcd]:41522 [2001:db8:ffff:5678::abcd]:27105 "
    "users:((\"java\",pid=2412,fd=203))\n";

// The column whose heading is `heading`, or -1.
int column_with_heading(const QTableView* view, const QString& heading) {
    for (int column = 0; column < view->model()->columnCount(); ++column) {
        if (view->model()->headerData(column, Qt::Horizontal).toString() == heading) {
            return column;
        }
    }
    return -1;
}

// Whether a cell of `column` shows `text` whole: the text in the view's font
// within the theme's 4 px item padding and the style's text margin on either
// side.
bool shows_whole(const QTableView* view, int column, const QString& text) {
    const int text_margin =
        view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return view->fontMetrics().horizontalAdvance(text) + 2 * (4 + text_margin) <=
           view->columnWidth(column);
}

// Drags the right edge of a column's heading by `dx` pixels, as the user does.
void drag_column_edge(QTableView* view, int column, int dx) {
    QHeaderView* header = view->horizontalHeader();
    const QPoint edge(header->sectionViewportPosition(column) + header->sectionSize(column) - 1,
                      header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, edge);
    QTest::mouseMove(header->viewport(), edge + QPoint(dx / 2, 0));
    QTest::mouseMove(header->viewport(), edge + QPoint(dx, 0));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, edge + QPoint(dx, 0));
}

// Drags the divider between the two panes by `dx` pixels.
void drag_divider(QSplitter* split, int dx) {
    QSplitterHandle* handle = split->handle(1);
    const QPoint middle = handle->rect().center();
    // One move: the handle follows it, and later positions would be taken
    // from where it went.
    QTest::mousePress(handle, Qt::LeftButton, {}, middle);
    QTest::mouseMove(handle, middle + QPoint(dx, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, middle + QPoint(dx, 0));
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

  private slots:
    // A screen reader announces every input by a name of its own.
    void every_input_has_an_accessible_name() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        QStringList unnamed;
        for (QWidget* input : window.findChildren<QWidget*>()) {
            const bool is_input = qobject_cast<QLineEdit*>(input) != nullptr ||
                                  qobject_cast<QComboBox*>(input) != nullptr ||
                                  qobject_cast<QAbstractSpinBox*>(input) != nullptr;
            // A spin box's own line edit is announced with the spin box.
            const bool inner = qobject_cast<QAbstractSpinBox*>(input->parentWidget()) != nullptr;
            if (is_input && !inner && input->accessibleName().isEmpty()) {
                unnamed << input->objectName();
            }
        }
        QCOMPARE(unnamed, QStringList());
    }

    void first_start_shows_defaults_and_writes_the_store() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);

        QCOMPARE(window.windowTitle(), QStringLiteral("Ondrel 1.1.0 Experimental"));
        QCOMPARE(window.size(), QSize(1540, 920));
        QCOMPARE(window.minimumSize(), QSize(1180, 680));
        QCOMPARE(interval_spin(window)->text(), QStringLiteral("5"));
        QVERIFY(check(window, "only_i2p_check")->isChecked());
        QVERIFY(check(window, "auto_save_check")->isChecked());
        QVERIFY(!check(window, "kill_blocked_check")->isChecked());
        QCOMPARE(window.theme(), QStringLiteral("dark"));
        QCOMPARE(window.status_text(), QStringLiteral("Idle"));
        // One state text in the status line, not "Idle" and "Stopped" both.
        QCOMPARE(window.monitor_state_text(), QStringLiteral("Idle"));
        QCOMPARE(label(window, "status_label")->text(), QString());
        QCOMPARE(action_combo(window)->shown_text(), QStringLiteral("observe"));
        QCOMPARE(statistic_texts(window), QStringList(6, QStringLiteral("0")));
        QCOMPARE(log_messages(window), QStringList{QStringLiteral("Loaded existing JSON state")});

        for (const fs::path& file :
             {home.paths.config_path, home.paths.peers_path, home.paths.state_path,
              home.paths.blocklist_path, home.paths.policies_path,
              home.paths.connection_history_path, home.paths.resolved_names_path}) {
            QVERIFY2(fs::exists(file), file.c_str());
        }
        QVERIFY(!fs::exists(home.paths.events_path));
        QCOMPARE(home.config().at("theme").as_string(), "dark");
    }

    // A store file that cannot be read is set aside at start-up; the core tells
    // it through the queue, and the first drain puts it in the event log.
    void set_aside_file_reaches_the_event_log() {
        Home home;
        ondrel::testing::write_file(home.paths.peers_path, "{ not json");
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);

        const QStringList messages = log_messages(window);
        QCOMPARE(messages.size(), 2);
        QVERIFY2(messages.at(0).contains(QStringLiteral("peers.json")), qPrintable(messages.at(0)));
        QCOMPARE(messages.at(1), QStringLiteral("Loaded existing JSON state"));
    }

    // Start is offered only while stopped and Stop only while monitoring; the
    // status line says which, with the interval in use.
    void start_and_stop_follow_the_monitor() {
        Home home;
        FakeCommands commands;
        commands.add_printing("ss", SS_TABLE);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        QCOMPARE(window.monitor_state_text(), QStringLiteral("Idle"));
        QVERIFY(button(window, "start_button")->isEnabled());
        QVERIFY(!button(window, "stop_button")->isEnabled());

        QTest::mouseClick(button(window, "start_button"), Qt::LeftButton);
        QCOMPARE(window.status_text(), QStringLiteral("Monitoring every 5 s"));
        QCOMPARE(window.monitor_state_text(), QStringLiteral("Monitoring every 5 s"));
        QCOMPARE(window.event_log()->message_at(0), QStringLiteral("Monitoring started"));
        QVERIFY(!button(window, "start_button")->isEnabled());
        QVERIFY(button(window, "stop_button")->isEnabled());
        // A press on the disabled Start does nothing.
        QTest::mouseClick(button(window, "start_button"), Qt::LeftButton);
        QCOMPARE(log_messages(window).count(QStringLiteral("Monitoring started")), 1);

        QTest::mouseClick(button(window, "stop_button"), Qt::LeftButton);
        QCOMPARE(window.status_text(), QStringLiteral("Stopping..."));
        QCOMPARE(window.event_log()->message_at(0), QStringLiteral("Monitoring stop requested"));
        QVERIFY(!button(window, "stop_button")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), QStringLiteral("Stopped"), 10000);
        QCOMPARE(window.monitor_state_text(), QStringLiteral("Idle"));
        QCOMPARE(window.event_log()->message_at(0), QStringLiteral("Monitoring stopped"));
        QVERIFY(button(window, "start_button")->isEnabled());
        QVERIFY(!button(window, "stop_button")->isEnabled());
    }

    // Stop while the worker is still inside its cycle: Start comes back only
    // once the worker has ended, and then begins monitoring again.
    void start_while_stopping_waits_for_the_worker() {
        Home home;
        GatedSocketTable table(1, SS_TABLE);
        OndrelApp app(home.paths, table.system());
        const OpenOnExit release(table.go);
        MainWindow window(app);

        QTest::mouseClick(button(window, "start_button"), Qt::LeftButton);
        // A Stop before the worker reaches its scan would end it at once.
        table.inside.wait();
        QTest::mouseClick(button(window, "stop_button"), Qt::LeftButton);
        QCOMPARE(window.monitor_state_text(), QStringLiteral("Stopping..."));
        QVERIFY(!button(window, "start_button")->isEnabled());
        window.start_monitoring();  // as a press that came before the button went grey
        QCOMPARE(window.status_text(), QStringLiteral("Monitor already running"));

        table.go.open();
        QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), QStringLiteral("Stopped"), 10000);
        QTRY_VERIFY(button(window, "start_button")->isEnabled());
        QTest::mouseClick(button(window, "start_button"), Qt::LeftButton);
        QCOMPARE(window.status_text(), QStringLiteral("Monitoring every 5 s"));
        QVERIFY(window.app().monitor_running());
    }

    // No worker runs to say it has stopped, so the window says so at once.
    void stop_without_a_worker_shows_stopped_at_once() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);

        window.stop_monitoring();
        QCOMPARE(window.event_log()->message_at(0), QStringLiteral("Monitoring stop requested"));
        QCOMPARE(window.status_text(), QStringLiteral("Stopped"));
    }

    void scan_now_reports_when_its_cycle_ends() {
        Home home;
        FakeCommands commands;
        commands.add_printing("ss", SS_TABLE);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);

        QTest::mouseClick(button(window, "scan_button"), Qt::LeftButton);
        QCOMPARE(window.status_text(), QStringLiteral("Settings updated"));
        // The cycle runs on a worker; the button waits for its end.
        QVERIFY(!button(window, "scan_button")->isEnabled());
        QTRY_COMPARE(window.status_text(),
                     QStringLiteral("Last scan complete: 3 matching connection(s)"));
        QTRY_VERIFY(button(window, "scan_button")->isEnabled());
        QCOMPARE(window.event_log()->message_at(0),
                 QStringLiteral("Scan complete: 3 matching connection(s)"));
        // The drain's reaction rebuilt the tables and the statistics.
        QCOMPARE(conn_model(window)->rowCount(), 3);
        QCOMPARE(peer_model(window)->rowCount(), 2);
        QCOMPARE(label(window, "stats_total")->text(), QStringLiteral("3"));
        QCOMPARE(label(window, "stats_listeners")->text(), QStringLiteral("1"));
        QCOMPARE(ondrel::testing::stored_events(home.paths).size(), std::size_t{3});
    }

    // Each key released in the filter field, and each choice in a filter
    // drop-down, rebuilds the table and the statistics.
    void filter_row_rebuilds_the_table() {
        Home home;
        FakeCommands commands;
        commands.add_printing("ss", SS_TABLE);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.start_scan_now();
        QTRY_COMPARE(conn_model(window)->rowCount(), 3);

        QTest::keyClicks(filter_entry(window), QStringLiteral("7657"));
        QCOMPARE(conn_model(window)->rowCount(), 1);
        QCOMPARE(label(window, "stats_total")->text(), QStringLiteral("1"));
        QTest::keyClick(filter_entry(window), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(filter_entry(window), Qt::Key_Backspace);
        QCOMPARE(conn_model(window)->rowCount(), 3);

        const int established = state_combo(window)->findText(QStringLiteral("ESTAB"));
        QVERIFY(established > 0);
        emit state_combo(window)->activated(established);
        QCOMPARE(state_combo(window)->shown_text(), QStringLiteral("ESTAB"));
        QCOMPARE(conn_model(window)->rowCount(), 2);
        QCOMPARE(label(window, "stats_established")->text(), QStringLiteral("2"));
    }

    // The status line says what was found of the router, every port in its
    // tooltip, once the search in the background has ended: the window never
    // waits for it. "Router ports" is on at first and stored when switched.
    void router_part_of_the_status_line() {
        ondrel::testing::RouterTree tree;
        tree.run_fixture_i2pd();
        ondrel::System system = tree.system();
        auto held = std::make_shared<Gate>();
        system.find_account = [held, find = system.find_account](const std::string& name) {
            held->wait();
            return find(name);
        };
        Home home;
        OndrelApp app(home.paths, system);
        OpenOnExit release(*held);
        // Should the window wait for the search, the watchdog lets it go on
        // after a while, so that the test fails rather than hangs.
        std::atomic<bool> built{false};
        std::jthread watchdog([&](std::stop_token stop) {
            for (int i = 0; i < 3000 && !built && !stop.stop_requested(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!built) {
                held->open();
            }
        });
        MainWindow window(app);
        built = true;
        QVERIFY2(!held->is_open(), "the window waited for the router search");
        window.show();

        QLabel* router = label(window, "router_label");
        QCOMPARE(router->text(), QStringLiteral("Router: Looking for the router"));
        held->open();
        QTRY_COMPARE(router->text(),
                     QStringLiteral("Router: i2pd as user i2pd, transports TCP 20995 and UDP "
                                    "20995, console 7070 (from /etc/i2pd/i2pd.conf)"));
        QVERIFY(router->toolTip().contains(
            QStringLiteral("i2pd port UDP 20995: I2P Router Transport (SSU2)")));
        QVERIFY(check(window, "router_aware_check")->isChecked());

        // A click shows all of it.
        Messages messages;
        messages.attach(window);
        QTest::mouseClick(router, Qt::LeftButton);
        QCOMPARE(messages.texts(), QStringList{router->toolTip()});

        QTest::mouseClick(check(window, "router_aware_check"), Qt::LeftButton);
        QCOMPARE(window.status_text(), QStringLiteral("Settings updated"));
        QCOMPARE(home.config().at("router_aware").as_bool(), false);
        QVERIFY(!window.current_settings().router_aware);
    }

    // A socket of the router, which runs as its own account and so has no
    // process in `ss`, shows the router's program, muted, and whose it is in
    // the tooltip; the process drop-down offers it and the stored record
    // keeps the process `ss` gave: none.
    void router_sockets_say_whose_they_are() {
        ondrel::testing::RouterTree tree;
        tree.run_fixture_i2pd();
        Home home;
        OndrelApp app(home.paths, tree.system("udp UNCONN 0 0 0.0.0.0:20995 0.0.0.0:*\n"
                                              "tcp LISTEN 0 4096 0.0.0.0:20995 0.0.0.0:*\n"));
        MainWindow window(app);
        window.show();
        window.start_scan_now();
        QTRY_COMPARE(conn_model(window)->rowCount(), 2);
        const int process = column_with_heading(conn_table(window), QStringLiteral("PROCESS"));
        const QModelIndex cell = conn_model(window)->index(0, process);
        QCOMPARE(cell.data().toString(), QStringLiteral("i2pd"));
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(),
                 QStringLiteral("I2P Router (i2pd), account i2pd"));
        QCOMPARE(cell.data(Qt::ForegroundRole).value<QBrush>().color(),
                 QGuiApplication::palette().color(QPalette::PlaceholderText));
        QVERIFY(process_combo(window)->findText(QStringLiteral("i2pd")) > 0);
        QCOMPARE(process_combo(window)->findText(QStringLiteral("unknown")), -1);
        process_combo(window)->set_shown_text(QStringLiteral("i2pd"));
        connection_panel(window)->apply_filter();
        QCOMPARE(conn_model(window)->rowCount(), 2);
        window.on_close();
        for (const json::value& event : stored_events(home.paths)) {
            QVERIFY(event.as_object().at("process_name").is_null());
        }
    }

    void configured_theme_is_read_leniently_data() {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("background");
        QTest::newRow("capitals") << "LIGHT"
                                  << "light"
                                  << "#f4f4f4";
        QTest::newRow("mixed case") << "Dark"
                                    << "dark"
                                    << "#0b0b0b";
        QTest::newRow("unknown") << "Purple"
                                 << "dark"
                                 << "#0b0b0b";
    }
    void configured_theme_is_read_leniently() {
        QFETCH(QString, configured);
        QFETCH(QString, theme);
        QFETCH(QString, background);
        Home home;
        home.write_config({{"theme", configured.toStdString()}});
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(window.theme(), theme);
        QCOMPARE(QString::fromStdString(std::string(home.config().at("theme").as_string())), theme);
        // The status line's corner shows the window background.
        const QImage image = window.grab().toImage();
        QCOMPARE(image.pixelColor(2, image.height() - 2).name(), background);
        QCOMPARE(window.status_text(), QStringLiteral("Idle"));
    }

    void theme_button_switches_and_stores() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);

        QTest::mouseClick(button(window, "theme_button"), Qt::LeftButton);
        QCOMPARE(window.status_text(), QStringLiteral("Light mode enabled"));
        QCOMPARE(home.config().at("theme").as_string(), "light");
        QTest::mouseClick(button(window, "theme_button"), Qt::LeftButton);
        QCOMPARE(window.status_text(), QStringLiteral("Dark mode enabled"));
        QCOMPARE(home.config().at("theme").as_string(), "dark");
        QCOMPARE(log_messages(window).mid(0, 2),
                 (QStringList{QStringLiteral("Theme changed to dark"),
                              QStringLiteral("Theme changed to light")}));
    }

    void event_log_keeps_the_newest_500_lines() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        for (int i = 0; i < 500; ++i) {
            window.log_ui(QStringLiteral("line %1").arg(i));
        }

        const ondrel::EventLogModel* log = window.event_log();
        QCOMPARE(log->rowCount(), 500);
        QCOMPARE(log->message_at(0), QStringLiteral("line 499"));
        QCOMPARE(log->message_at(499), QStringLiteral("line 0"));
        QVERIFY(!log_messages(window).contains(QStringLiteral("Loaded existing JSON state")));
        static const QRegularExpression shape(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
        QVERIFY2(shape.match(log->time_at(0)).hasMatch(), qPrintable(log->time_at(0)));
        QCOMPARE(log_table(window)->model()->rowCount(), 500);
    }

    // A store that cannot be written is told in the status line and the log; the
    // window goes on working.
    void failed_write_is_reported_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("check box") << "Kill Blocked";
        QTest::newRow("theme button") << "Light / Dark";
    }
    void failed_write_is_reported() {
        QFETCH(QString, control);
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.ask_confirmation = [](const QString&) { return true; };  // Kill Blocked's
        window.show();
        // A file where the data directory should be: no store file can be written.
        fs::remove_all(home.paths.data_dir);
        ondrel::testing::write_file(home.paths.data_dir, "");

        QAbstractButton* clicked =
            control == QLatin1String("Kill Blocked")
                ? static_cast<QAbstractButton*>(check(window, "kill_blocked_check"))
                : button(window, "theme_button");
        QTest::mouseClick(clicked, Qt::LeftButton);
        QCOMPARE(window.status_text(), QStringLiteral("Could not save data"));
        QVERIFY2(
            window.event_log()->message_at(0).startsWith(QStringLiteral("Could not save data: ")),
            qPrintable(window.event_log()->message_at(0)));
    }

    // Closing (the window's button or Ctrl+Q) hides the window and stops the
    // worker at once, and writes the store on the event loop's next turn,
    // without waiting for a cycle that is still running.
    void closing_stops_and_writes_the_store_data() {
        QTest::addColumn<bool>("by_shortcut");
        QTest::newRow("close button") << false;
        QTest::newRow("Ctrl+Q") << true;
    }
    void closing_stops_and_writes_the_store() {
        QFETCH(bool, by_shortcut);
        Home home;
        GatedSocketTable table(1, SS_TABLE);
        OndrelApp app(home.paths, table.system());
        const OpenOnExit release(table.go);
        MainWindow window(app);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::mouseClick(button(window, "start_button"), Qt::LeftButton);
        table.inside.wait();
        fs::remove(home.paths.config_path);

        if (by_shortcut) {
            QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        } else {
            QVERIFY(window.close());
        }
        QVERIFY(!window.isVisible());
        QVERIFY(window.app().stop_requested());
        QTRY_VERIFY(fs::exists(home.paths.config_path));
        QVERIFY(!table.answered.is_open());
    }

    void keyboard_shortcuts() {
        Home home;
        FakeCommands commands;
        commands.add_printing("ss", SS_TABLE);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(filter_entry(window)->hasFocus());

        QTest::keyClick(&window, Qt::Key_F5);
        QCOMPARE(window.status_text(), QStringLiteral("Settings updated"));
        QTRY_COMPARE(window.status_text(),
                     QStringLiteral("Last scan complete: 3 matching connection(s)"));
    }

    // At its minimum size, which fits a 1366x768 screen with a title bar and
    // a panel, the window shows its whole layout, in either theme: nothing
    // reaches beyond its parent or overlaps another widget.
    void minimum_size_fits_a_small_screen_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("dark") << "dark";
        QTest::newRow("light") << "light";
    }
    void minimum_size_fits_a_small_screen() {
        QFETCH(QString, theme);
        Home home;
        home.write_config(json::object{{"theme", theme.toStdString()}});
        FakeCommands commands;
        commands.add_printing("ss", SS_TABLE);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        QCOMPARE(window.theme(), theme);
        const QSize minimum = window.minimumSize();
        QVERIFY(minimum.width() <= 1280 && minimum.height() <= 680);
        const QSize needed = window.centralWidget()->minimumSizeHint();
        QVERIFY2(needed.width() <= minimum.width() && needed.height() <= minimum.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(needed.width()).arg(needed.height())));
        window.resize(minimum);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.start_scan_now();
        QTRY_COMPARE(peer_model(window)->rowCount(), 2);
        QCOMPARE(window.size(), minimum);
        QCOMPARE(layout_faults(&window), QStringList());
    }

    // Widening the window moves only the version text.
    void top_bar_stays_packed_left() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.resize(window.minimumSize());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const int start_x = button(window, "start_button")->x();
        const int theme_x = button(window, "theme_button")->mapTo(&window, QPoint()).x();
        const int version_right = label(window, "version_label")->mapTo(&window, QPoint()).x() +
                                  label(window, "version_label")->width();
        window.resize(1540, 920);
        QTRY_COMPARE(window.width(), 1540);
        QCOMPARE(button(window, "start_button")->x(), start_x);
        QCOMPARE(button(window, "theme_button")->mapTo(&window, QPoint()).x(), theme_x);
        QCOMPARE(label(window, "version_label")->mapTo(&window, QPoint()).x() +
                     label(window, "version_label")->width(),
                 version_right + 1540 - window.minimumSize().width());
    }

    // The action drop-down shows what the program sets, even a text that is
    // none of its entries, and what the user picks; refilling a filter
    // drop-down keeps its shown choice.
    void drop_downs_show_their_own_text() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);

        connection_panel(window)->set_selected_action(QStringLiteral("quarantine"));
        QCOMPARE(action_combo(window)->shown_text(), QStringLiteral("quarantine"));
        QSignalSpy chosen(action_combo(window), &ondrel::ChoiceComboBox::choice_made);
        emit action_combo(window)->activated(2);
        QCOMPARE(action_combo(window)->shown_text(), QStringLiteral("block"));
        QCOMPARE(chosen.count(), 1);

        state_combo(window)->set_shown_text(QStringLiteral("LISTEN"));
        connection_panel(window)->refresh_filter_values();
        QCOMPARE(state_combo(window)->shown_text(), QStringLiteral("LISTEN"));
        QCOMPARE(state_combo(window)->itemText(0), QStringLiteral("All States"));
    }

    // At each usual screen size, in both themes: no heading is cut (each is
    // as wide as its text with the sort arrow), every address is whole and
    // can be scrolled to, and the columns beyond the pane are reached with
    // the horizontal scroll bar. NAME and SEEN give way by being hidden in a
    // window narrower than 1540 px. A free text too long for its column shows
    // whole in its tooltip; the event log is 12 rows tall.
    void headings_and_addresses_whole_at_every_size_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("theme");
        for (const QSize& size : {QSize(1366, 768), QSize(1540, 920), QSize(1920, 1080)}) {
            for (const char* theme : {"dark", "light"}) {
                const QByteArray name = QByteArray::number(size.width()) + 'x' +
                                        QByteArray::number(size.height()) + ' ' + theme;
                QTest::newRow(name.constData()) << size << QString::fromLatin1(theme);
            }
        }
    }
    void headings_and_addresses_whole_at_every_size() {
        QFETCH(QSize, size);
        QFETCH(QString, theme);
        Home home;
        home.write_config(json::object{{"theme", theme.toStdString()}});
        FakeCommands commands;
        commands.add_printing("ss", LONG_ADDRESS_TABLE);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        QCOMPARE(window.theme(), theme);
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), size);
        window.start_scan_now();
        QTRY_COMPARE(conn_model(window)->rowCount(), 3);
        QTRY_COMPARE(peer_model(window)->rowCount(), 3);
        const QString long_text =
            QStringLiteral("relay-with-a-name-much-wider-than-its-column-").repeated(4);
        window.log_ui(long_text);

        const bool wide = size.width() >= 1540;
        QHeaderView* connection_header = conn_table(window)->horizontalHeader();
        for (const char* heading : {"NAME", "SEEN"}) {
            QCOMPARE(connection_header->isSectionHidden(
                         column_with_heading(conn_table(window), QLatin1String(heading))),
                     !wide);
        }

        for (QTableView* view : {conn_table(window), peer_table(window), log_table(window)}) {
            const QByteArray table = view->objectName().toLatin1();
            QHeaderView* header = view->horizontalHeader();
            // Reached by the scroll bar, or no scroll bar needed.
            const int beyond = header->length() - view->viewport()->width();
            QVERIFY2(beyond >= 0, table);
            QCOMPARE(view->horizontalScrollBar()->isVisible(), beyond > 0);
            QCOMPARE(view->horizontalScrollBar()->maximum(), beyond);

            QFont heading_font = header->font();
            heading_font.setPointSize(9);
            heading_font.setBold(true);
            const QFontMetrics heading_metrics(heading_font);
            for (int column = 0; column < header->count(); ++column) {
                if (header->isSectionHidden(column)) {
                    continue;
                }
                const QString heading =
                    view->model()->headerData(column, Qt::Horizontal).toString();
                const QByteArray what = table + ' ' + heading.toLatin1();
                QVERIFY2(
                    heading_metrics.horizontalAdvance(heading) + 8 <= header->sectionSize(column),
                    what);
                // Sorted by, the heading has its arrow beside it, whole too.
                if (header->sectionsClickable()) {
                    click_heading(view, column);
                    QVERIFY2(header->isSortIndicatorShown(), what);
                }
                QVERIFY2(header->sectionSizeHint(column) <= header->sectionSize(column), what);
            }
        }

        const auto addresses_whole = [](QTableView* view, const QStringList& headings) {
            const QAbstractItemModel* model = view->model();
            for (const QString& heading : headings) {
                const int column = column_with_heading(view, heading);
                for (int row = 0; row < model->rowCount(); ++row) {
                    const QModelIndex index = model->index(row, column);
                    const QString text = index.data().toString();
                    QVERIFY2(shows_whole(view, column, text), qPrintable(text));
                    view->scrollTo(index);
                    QVERIFY2(view->viewport()->rect().contains(view->visualRect(index)),
                             qPrintable(text));
                }
            }
        };
        addresses_whole(conn_table(window), {"LOCAL", "REMOTE"});
        addresses_whole(peer_table(window), {"IP"});
        QVERIFY(column_texts(conn_model(window), 2)
                    .contains(QStringLiteral("[2a01:4f8:26f:f4d8::ec:1]:15365")));

        QTableView* log = log_table(window);
        const QAbstractItemModel* log_model = log->model();
        const int row_height = log->visualRect(log_model->index(0, 0)).height();
        QCOMPARE(log->viewport()->height(), 12 * row_height);
        const QModelIndex line = log_model->index(0, 1);
        QCOMPARE(line.data().toString(), long_text);
        QVERIFY(log->fontMetrics().horizontalAdvance(long_text) > log->visualRect(line).width());
        QCOMPARE(line.data(Qt::ToolTipRole).toString(), long_text);
    }

    // Dragged narrower than its heading or its usual text, a column stops
    // there; dragged wider, it never pushes another below its own minimum:
    // the table scrolls instead.
    void dragging_never_cuts_a_column() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTableView* view = conn_table(window);
        QHeaderView* header = view->horizontalHeader();
        std::vector<int> minimums;
        for (int column = 0; column < header->count(); ++column) {
            minimums.push_back(header->sectionSize(column));
        }
        const int local = column_with_heading(view, QStringLiteral("LOCAL"));
        drag_column_edge(view, local, -200);
        QVERIFY(view->columnWidth(local) >= minimums[static_cast<std::size_t>(local)] - 1);
        QVERIFY(shows_whole(view, local, QStringLiteral("[2001:db8:1234:5678::abcd]:65535")));

        const int state = column_with_heading(view, QStringLiteral("STATE"));
        drag_column_edge(view, state, 900);
        QTRY_VERIFY(view->horizontalScrollBar()->isVisible());
        QVERIFY(shows_whole(view, local, QStringLiteral("[2001:db8:1234:5678::abcd]:65535")));
        QVERIFY(shows_whole(view, column_with_heading(view, QStringLiteral("CLASS")),
                            QStringLiteral("java_network")));
    }

    // The widths the user drags columns to and the divider between the panes
    // go into config.json a moment after the drag, without closing, and the
    // next start gives them back. The other columns share the rest of the
    // width; only the user's own widths beyond the pane make the table scroll.
    void dragged_layout_is_kept_for_the_next_start() {
        Home home;
        int local_width = 0;
        int remote_width = 0;
        QList<int> pane_widths;
        {
            OndrelApp app(home.paths, own_system());
            MainWindow window(app);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QTableView* view = conn_table(window);
            const int local = column_with_heading(view, QStringLiteral("LOCAL"));
            const int before = view->columnWidth(local);
            drag_column_edge(view, local, 60);
            local_width = view->columnWidth(local);
            QCOMPARE(local_width, before + 60);
            remote_width = view->columnWidth(local + 1);
            // The others keep at least their minimums; what is beyond the
            // pane is a scroll away.
            QVERIFY(view->horizontalHeader()->length() >= view->viewport()->width());

            auto* split = child<QSplitter>(window, "pane_split");
            const int left_before = split->sizes().first();
            drag_divider(split, -150);
            pane_widths = split->sizes();
            QCOMPARE(pane_widths.first(), left_before - 150);

            QTRY_VERIFY(home.config().contains("pane_split"));
            QCOMPARE(home.config().at("column_widths"),
                     json::value({{"connections", {{"LOCAL", local_width}}}}));
            QCOMPARE(home.config().at("pane_split"),
                     json::value({pane_widths.at(0), pane_widths.at(1)}));
        }

        OndrelApp again_app(home.paths, own_system());
        MainWindow again(again_app);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QTableView* view = conn_table(again);
        const int local = column_with_heading(view, QStringLiteral("LOCAL"));
        QCOMPARE(child<QSplitter>(again, "pane_split")->sizes(), pane_widths);
        QCOMPARE(view->columnWidth(local), local_width);
        // The other columns fill the pane, narrower now, the address whole.
        QCOMPARE(view->columnWidth(local + 1), remote_width);
        QVERIFY(view->horizontalHeader()->length() >= view->viewport()->width());

        again.resize(again.minimumSize());
        QTRY_COMPARE(again.size(), again.minimumSize());
        QCOMPARE(view->columnWidth(local), local_width);
        drag_column_edge(view, local, view->viewport()->width());
        QTRY_VERIFY(view->horizontalScrollBar()->isVisible());
        QVERIFY(view->horizontalHeader()->length() > view->viewport()->width());
    }

    // The window comes back at the size and place it was closed at, with
    // each table's sort and the columns the user showed or hid from the
    // heading's menu; a place on no screen any more comes back onto one.
    void window_state_is_kept_for_the_next_start() {
        Home home;
        FakeCommands commands;
        commands.add_printing("ss", SS_TABLE);
        const QRect place(40, 30, 1400, 820);
        {
            OndrelApp app(home.paths, own_system());
            MainWindow window(app);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.resize(place.size());
            window.move(place.topLeft());
            QTRY_COMPARE(window.geometry().size(), place.size());
            window.start_scan_now();
            QTRY_COMPARE(peer_model(window)->rowCount(), 2);
            connection_panel(window)->sort_by_column(
                column_with_heading(conn_table(window), QStringLiteral("REMOTE")), true);
            peer_panel(window)->sort_by_column(
                column_with_heading(peer_table(window), QStringLiteral("HITS")), false);
            // Hidden from the connection heading's menu.
            std::unique_ptr<QMenu> menu(
                connection_panel(window)->columns()->build_heading_menu(conn_table(window)));
            QAction* pid = menu->findChild<QAction*>(QStringLiteral("show_pid"));
            QVERIFY(pid && pid->isChecked());
            pid->trigger();
            QVERIFY(conn_table(window)->horizontalHeader()->isSectionHidden(
                column_with_heading(conn_table(window), QStringLiteral("PID"))));
            window.on_close();
        }
        const json::object config = home.config();
        QCOMPARE(config.at("window"), json::parse(R"({"x": 40, "y": 30, "width": 1400,
            "height": 820, "maximised": false})"));
        QCOMPARE(config.at("table_sorts"),
                 json::parse(R"({"connections": {"column": "remote", "descending": true},
                                 "peers": {"column": "hits", "descending": false}})"));
        QCOMPARE(config.at("shown_columns"), json::parse(R"({"connections": {"pid": false}})"));

        {
            OndrelApp app(home.paths, own_system());
            MainWindow window(app);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(window.pos(), place.topLeft());
            QCOMPARE(window.size(), place.size());
            const QHeaderView* header = conn_table(window)->horizontalHeader();
            QVERIFY(header->isSortIndicatorShown());
            QCOMPARE(header->sortIndicatorSection(),
                     column_with_heading(conn_table(window), QStringLiteral("REMOTE")));
            QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
            QVERIFY(header->isSectionHidden(
                column_with_heading(conn_table(window), QStringLiteral("PID"))));
            const QHeaderView* peer_header = peer_table(window)->horizontalHeader();
            QCOMPARE(peer_header->sortIndicatorSection(),
                     column_with_heading(peer_table(window), QStringLiteral("HITS")));
            QCOMPARE(peer_header->sortIndicatorOrder(), Qt::AscendingOrder);
            window.on_close();
        }

        json::object moved = home.config();
        moved["window"] = json::parse(R"({"x": 9000, "y": 7000, "width": 1300, "height": 760})");
        home.write_config(moved);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QSize(1300, 760));
        QCOMPARE(window.pos(), window.screen()->availableGeometry().topLeft());
    }

    // A hidden column's width is never kept, and a width of 0 that an older
    // version kept for one is read as none: ticked, the column shows at a
    // width that holds its heading.
    void hidden_columns_keep_no_width() {
        Home home;
        home.write_config(json::parse(R"({"column_widths": {"peers": {"COUNTRY": 0,
            "NETWORK": 0}}})")
                              .as_object());
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QHeaderView* header = peer_table(window)->horizontalHeader();
        const int country = column_with_heading(peer_table(window), QStringLiteral("COUNTRY"));
        QVERIFY(header->isSectionHidden(country));
        peer_panel(window)->columns()->choose_shown(country, true);
        QVERIFY(!header->isSectionHidden(country));
        QVERIFY(header->sectionSize(country) >= header->sectionSizeHint(country));
        drag_column_edge(peer_table(window), 0, 30);
        QTRY_VERIFY(home.config().contains("shown_columns"));
        QVERIFY(home.config().at("column_widths").at("peers").as_object().size() == 1);
        QVERIFY(home.config().at("column_widths").at("peers").as_object().contains("IP"));
    }

    // Layout members of the wrong kind, as a hand edit leaves them, are
    // passed over: the window lays itself out as on a first start, and the
    // user's next change replaces them.
    void layout_members_of_the_wrong_kind_are_ignored() {
        Home fresh;
        OndrelApp first_app(fresh.paths, own_system());
        MainWindow first_start(first_app);
        first_start.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first_start));

        Home home;
        home.write_config(json::parse(R"({"theme": "dark",
            "column_widths": {"connections": {"LOCAL": "wide", "REMOTE": -5, "PROTO": [40]},
                              "peers": 7},
            "pane_split": [0, "x"]})")
                              .as_object());
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(child<QSplitter>(window, "pane_split")->sizes(),
                 child<QSplitter>(first_start, "pane_split")->sizes());
        for (QTableView* view : {conn_table(window), peer_table(window)}) {
            for (int column = 0; column < view->horizontalHeader()->count(); ++column) {
                QCOMPARE(view->columnWidth(column),
                         view == conn_table(window) ? conn_table(first_start)->columnWidth(column)
                                                    : peer_table(first_start)->columnWidth(column));
            }
        }

        auto* split = child<QSplitter>(window, "pane_split");
        drag_divider(split, 40);
        const json::value pane_widths{split->sizes().at(0), split->sizes().at(1)};
        QTRY_COMPARE(home.config().at("pane_split"), pane_widths);
        QCOMPARE(home.config().at("column_widths"), json::value(json::object{}));
    }

  private:
    ScopedHome home_guard_;
};

QTEST_MAIN(TestMainWindow)
#include "main_window.moc"
