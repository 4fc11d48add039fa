// The controls of the main window say what they do: the interval field takes
// only whole seconds in range and always shows the interval in use; Start and
// Stop are offered as the monitor's state allows.

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QImage>
#include <QTest>

#include <boost/json.hpp>

#include <memory>

#include "support/test_support.hpp"
#include "support/window_support.hpp"
#include "ui/theme/themes.hpp"
#include "ui/windows/main_window.hpp"

using ondrel::MainWindow;
using ondrel::OndrelApp;
using namespace ondrel::testing;

namespace {

void type_interval(MainWindow& window, const QString& text) {
    interval_spin(window)->selectAll();
    QTest::keyClick(interval_spin(window), Qt::Key_Delete);
    QTest::keyClicks(interval_spin(window), text);
}

int stored_interval(const Home& home) {
    return home.config().at("scan_interval_sec").to_number<int>();
}

// The stored "history_days"; -1 while it is absent or no number.
int stored_history_days(const Home& home) {
    const boost::json::object config = home.config();
    const boost::json::value* days = config.if_contains("history_days");
    return days != nullptr && days->is_number() ? days->to_number<int>() : -1;
}

// Whether the widget shows a pixel of `colour` anywhere.
bool shows_colour(QWidget* widget, const QColor& colour) {
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

class TestControls : public QObject {
    Q_OBJECT

  private slots:
    // Text is checked as it is typed; Enter applies a valid interval at once,
    // and puts back the interval in use for anything else.
    void interval_takes_whole_seconds_in_range_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("in_use");
        QTest::newRow("in range") << "12" << true << 12;
        QTest::newRow("blanks around") << " 7 " << true << 7;
        QTest::newRow("lowest") << "1" << true << 1;
        QTest::newRow("highest") << "3600" << true << 3600;
        QTest::newRow("zero") << "0" << false << 5;
        QTest::newRow("above the range") << "3601" << false << 5;
        QTest::newRow("far above") << "99999999999" << false << 5;
        QTest::newRow("negative") << "-3" << false << 5;
        QTest::newRow("fraction") << "2.7" << false << 5;
        QTest::newRow("exponent") << "1e3" << false << 5;
        QTest::newRow("letters") << "abc" << false << 5;
        QTest::newRow("empty") << "" << false << 5;
    }
    void interval_takes_whole_seconds_in_range() {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        QFETCH(int, in_use);
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        ondrel::IntervalSpinBox* field = interval_spin(window);

        type_interval(window, typed);
        QCOMPARE(field->text(), typed);
        QCOMPARE(field->invalid(), !valid);
        QCOMPARE(field->toolTip().contains(QStringLiteral("every 5 s")), !valid);
        // Typing alone stores nothing.
        QCOMPARE(stored_interval(home), 5);

        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->text(), QString::number(in_use));
        QVERIFY(!field->invalid());
        QCOMPARE(stored_interval(home), in_use);
        if (valid) {
            QCOMPARE(window.status_text(), QStringLiteral("Settings updated"));
        } else {
            QVERIFY2(window.status_text().contains(QStringLiteral("from 1 to 3600")),
                     qPrintable(window.status_text()));
        }
    }

    // The error colour is the theme's, in both themes.
    void refused_interval_shows_the_error_colour_data() {
        QTest::addColumn<bool>("light");
        QTest::newRow("dark") << false;
        QTest::newRow("light") << true;
    }
    void refused_interval_shows_the_error_colour() {
        QFETCH(bool, light);
        Home home;
        if (light) {
            home.write_config({{"theme", "light"}});
        }
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QColor error(light ? ondrel::LIGHT_PALETTE.error : ondrel::DARK_PALETTE.error);

        QVERIFY(!shows_colour(interval_spin(window), error));
        type_interval(window, QStringLiteral("0"));
        QVERIFY(shows_colour(interval_spin(window), error));
        type_interval(window, QStringLiteral("30"));
        QVERIFY(!shows_colour(interval_spin(window), error));
    }

    // A valid interval in the field is what Start and the check boxes apply;
    // a refused one leaves the interval in use.
    void other_controls_apply_the_interval_in_the_field_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("stored");
        QTest::newRow("valid") << "40" << 40;
        QTest::newRow("refused") << "4000" << 5;
    }
    void other_controls_apply_the_interval_in_the_field() {
        QFETCH(QString, typed);
        QFETCH(int, stored);
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();

        type_interval(window, typed);
        window.apply_settings();  // as a check box does
        QCOMPARE(stored_interval(home), stored);
        QCOMPARE(interval_spin(window)->text(), QString::number(stored));
    }

    // The arrows step by one within 1 to 3600 from the interval the field
    // holds, and each step applies it.
    void arrows_step_within_range_and_apply_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("stored");
        QTest::newRow("up") << "5" << int(Qt::Key_Up) << 6;
        QTest::newRow("up from a refused text") << "abc" << int(Qt::Key_Up) << 6;
        QTest::newRow("down from a typed value") << "20" << int(Qt::Key_Down) << 19;
        // At the ends the arrow does nothing, so nothing is applied.
        QTest::newRow("up at the top") << "3600" << int(Qt::Key_Up) << 5;
        QTest::newRow("down at the bottom") << "1" << int(Qt::Key_Down) << 5;
    }
    void arrows_step_within_range_and_apply() {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(int, stored);
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();

        type_interval(window, typed);
        QTest::keyClick(interval_spin(window), Qt::Key(key));
        QCOMPARE(stored_interval(home), stored);
    }

    // The configuration's reading of the interval is what the field shows:
    // what the monitor waits.
    void field_shows_the_configured_interval_in_use_data() {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("shown");
        QTest::newRow("whole") << "30"
                               << "30";
        QTest::newRow("fraction") << "2.7"
                                  << "2";
        QTest::newRow("zero") << "0"
                              << "1";
        QTest::newRow("text") << "\"abc\""
                              << "5";
    }
    void field_shows_the_configured_interval_in_use() {
        QFETCH(QString, configured);
        QFETCH(QString, shown);
        Home home;
        home.write_config({{"scan_interval_sec", boost::json::parse(configured.toStdString())}});
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        QCOMPARE(interval_spin(window)->text(), shown);
        QVERIFY(!interval_spin(window)->invalid());
    }

    // "Start monitoring when Ondrel opens" is kept in config.json and read at
    // the next start; it is off when the member is absent.
    void monitoring_starts_when_ondrel_opens_data() {
        QTest::addColumn<QString>("configured");  // "" for no member
        QTest::addColumn<bool>("on");
        QTest::newRow("absent") << "" << false;
        QTest::newRow("on") << "true" << true;
        QTest::newRow("off") << "false" << false;
    }
    void monitoring_starts_when_ondrel_opens() {
        QFETCH(QString, configured);
        QFETCH(bool, on);
        Home home;
        FakeCommands commands;
        commands.add_printing("ss", "");
        if (!configured.isEmpty()) {
            home.write_config({{"monitor_on_start", boost::json::parse(configured.toStdString())}});
        }
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        QCheckBox* box = check(window, "monitor_on_start_check");
        QCOMPARE(box->text(), QStringLiteral("Start monitoring when Ondrel opens"));
        QCOMPARE(box->isChecked(), on);
        QCOMPARE(app.monitor_running(), on);
        QCOMPARE(window.monitor_state_text(),
                 on ? QStringLiteral("Monitoring every 5 s") : QStringLiteral("Idle"));

        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(home.config().at("monitor_on_start").as_bool(), !on);
        // The box changes the next start only.
        QCOMPARE(app.monitor_running(), on);
        window.stop_monitoring();
    }

    // "Keep history" shows the stored bound, a bound set by hand included,
    // and a choice is stored and prunes at once, which the event log says.
    void keep_history_shows_and_stores_the_bound_data() {
        QTest::addColumn<QString>("configured");  // "" for no member
        QTest::addColumn<QString>("shown");
        QTest::newRow("absent") << ""
                                << "Forever";
        QTest::newRow("90") << "90"
                            << "90 days";
        QTest::newRow("by hand") << "60"
                                 << "60 days";
        QTest::newRow("no number") << "true"
                                   << "Forever";
    }
    void keep_history_shows_and_stores_the_bound() {
        QFETCH(QString, configured);
        QFETCH(QString, shown);
        Home home;
        if (!configured.isEmpty()) {
            home.write_config({{"history_days", boost::json::parse(configured.toStdString())}});
        }
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        auto* combo = child<QComboBox>(window, "history_days_combo");
        QCOMPARE(combo->currentText(), shown);

        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Home);
        QTest::keyClick(combo, Qt::Key_Down);
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentText(), QStringLiteral("90 days"));
        // A narrower bound is counted first: with nothing to remove it is
        // stored without a question.
        QTRY_COMPARE(stored_history_days(home), 90);
        // Each choice prunes once; the one on the way to 90 may have read 90 already.
        QTRY_VERIFY(times_logged(window, QStringLiteral("Removed 0 connection history entries and "
                                                        "0 peers not seen for 90 days")) >= 1);
        QTest::keyClick(combo, Qt::Key_Home);
        QCOMPARE(home.config().at("history_days").to_number<int>(), 0);
    }

    // A narrower bound that would remove something asks first: Remove stores
    // it, and it removes what the question said; Cancel shows the old bound
    // again and removes nothing. A bound set at start-up asks nothing.
    void keep_history_asks_before_it_removes_data() {
        QTest::addColumn<int>("configured");
        QTest::addColumn<bool>("answer");
        QTest::newRow("remove") << 0 << true;
        QTest::newRow("cancel") << 0 << false;
        QTest::newRow("set at start-up") << 30 << false;
    }
    void keep_history_asks_before_it_removes() {
        QFETCH(int, configured);
        QFETCH(bool, answer);
        Home home;
        const char* const old = "2024-01-01T00:00:00+00:00";
        boost::json::object history;
        for (int port : {40001, 40002}) {
            history["tcp|192.168.1.20:" + std::to_string(port) + "|198.51.100.7:15365|0|ESTAB"] = {
                {"first_seen", old},
                {"last_seen", old},
                {"seen_count", 1},
                {"reconnect_count", 0},
                {"was_active", false}};
        }
        ondrel::ensure_dirs(home.paths);
        ondrel::save_json(home.paths.connection_history_path, history);
        ondrel::save_json(home.paths.peers_path,
                          boost::json::object{
                              {"198.51.100.7",
                               {{"ip", "198.51.100.7"}, {"first_seen", old}, {"last_seen", old}}}});
        home.write_config({{"history_days", configured}});
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        Messages messages;
        messages.attach(window);
        messages.answer = answer;
        window.show();
        auto* combo = child<QComboBox>(window, "history_days_combo");
        const QString removed =
            QStringLiteral("Removed 2 connection history entries and 1 peer not seen for 30 days");
        if (configured != 0) {
            QTRY_COMPARE(times_logged(window, removed), 1);
            QCOMPARE(messages.questions, QStringList());
            return;
        }

        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_End);
        QTRY_COMPARE(messages.questions, QStringList{QStringLiteral(
                                             "Remove 2 connection history entries and 1 peer not "
                                             "seen for 30 days? This cannot be undone.")});
        if (answer) {
            QTRY_COMPARE(times_logged(window, removed), 1);
            QCOMPARE(home.config().at("history_days").to_number<int>(), 30);
            QCOMPARE(combo->currentText(), QStringLiteral("30 days"));
            QCOMPARE(app.all_peers().size(), std::size_t{0});
        } else {
            QCOMPARE(combo->currentText(), QStringLiteral("Forever"));
            QCOMPARE(app.history_days(), 0);
            QCOMPARE(home.config().at("history_days").to_number<int>(), 0);
            QCOMPARE(app.all_peers().size(), std::size_t{1});
            QCOMPARE(app.on_close(), true);
            QCOMPARE(stored(home.paths, Document::connection_history).as_object().size(),
                     std::size_t{2});
        }
    }

    // While monitoring, a new interval shows in the status line at once.
    void status_line_follows_the_interval_while_monitoring() {
        Home home;
        FakeCommands commands;
        commands.add_printing("ss", "");
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        window.start_monitoring();
        QCOMPARE(window.monitor_state_text(), QStringLiteral("Monitoring every 5 s"));

        type_interval(window, QStringLiteral("30"));
        QTest::keyClick(interval_spin(window), Qt::Key_Return);
        QCOMPARE(window.monitor_state_text(), QStringLiteral("Monitoring every 30 s"));
        QCOMPARE(stored_interval(home), 30);
        window.stop_monitoring();
    }

    // Turning Kill Blocked on asks once what it does; a No leaves it off and
    // stores nothing. Turning it off never asks.
    void kill_blocked_is_confirmed_once_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void kill_blocked_is_confirmed_once() {
        QFETCH(bool, answer);
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        Messages messages;
        messages.attach(window);
        messages.answer = answer;
        window.show();
        QCheckBox* box = check(window, "kill_blocked_check");
        QVERIFY(box->toolTip().contains(QStringLiteral("SIGTERM")));
        QVERIFY(box->toolTip().contains(QStringLiteral("router itself is never signalled")));

        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(messages.questions.size(), 1);
        QVERIFY(messages.questions.at(0).contains(
            QStringLiteral("sends SIGTERM to the process that holds a blocked peer's connection")));
        // It names what is never signalled.
        for (const char* spared : {"The I2P router itself is never signalled", "a listening socket",
                                   "a loopback or local address"}) {
            QVERIFY2(messages.questions.at(0).contains(QLatin1String(spared)), spared);
        }
        QCOMPARE(box->isChecked(), answer);
        QCOMPARE(home.config().at("kill_blocked_connections").as_bool(), answer);
        QCOMPARE(window.current_settings().kill_blocked, answer);
        if (!answer) {
            return;
        }
        // Off, then on again: asked no more.
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(messages.questions.size(), 1);
        QVERIFY(box->isChecked());
        QCOMPARE(home.config().at("kill_blocked_connections").as_bool(), true);
    }

    // Kill Blocked on at start-up was agreed to before: it asks nothing.
    void kill_blocked_on_at_start_is_not_asked_again() {
        Home home;
        home.write_config({{"kill_blocked_connections", true}});
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        Messages messages;
        messages.attach(window);
        window.show();
        QCheckBox* box = check(window, "kill_blocked_check");
        QVERIFY(box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton);
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(messages.questions, QStringList());
        QVERIFY(box->isChecked());
    }

  private:
    ScopedHome home_guard_;
};

QTEST_MAIN(TestControls)
#include "controls.moc"
