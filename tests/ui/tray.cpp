// The tray and the notifications on an X display (this test runs under
// xvfb-run and dbus-run-session, on the xcb platform) whose desktop is made of
// python3-dbusmock stand-ins: a StatusNotifierWatcher, through which Qt finds
// a tray, and the notification service.

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

#include "support/bus_stand_ins.hpp"
#include "support/scripted_ss.hpp"
#include "support/test_support.hpp"
#include "support/window_support.hpp"
#include "ui/desktop/desktop_notifier.hpp"
#include "ui/desktop/tray_icon.hpp"
#include "ui/windows/main_window.hpp"

using ondrel::MainWindow;
using namespace ondrel::testing;

class TestTray : public QObject {
    Q_OBJECT

    std::unique_ptr<StandInService> watcher_;
    std::unique_ptr<StandInService> notifications_;

  private slots:
    // Qt asks once per program whether the desktop has a tray: the watcher
    // is there before any window.
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb") ||
            !QDBusConnection::sessionBus().isConnected()) {
            QSKIP("run under xvfb-run and dbus-run-session on the xcb platform");
        }
        watcher_ = std::make_unique<StandInService>(
            WATCHER_SERVICE, WATCHER_PATH,
            QStringList{WATCHER_SERVICE, WATCHER_PATH, WATCHER_SERVICE});
        QVERIFY(watcher_->wait_until_registered());
        QVERIFY(watcher_->add_property(WATCHER_SERVICE,
                                       QStringLiteral("IsStatusNotifierHostRegistered"), true));
        QVERIFY(watcher_->add_property(WATCHER_SERVICE, QStringLiteral("ProtocolVersion"), 0));
        QVERIFY(watcher_->add_method(WATCHER_SERVICE, QStringLiteral("RegisterStatusNotifierItem"),
                                     QStringLiteral("s"), QString(), QString()));
        notifications_ = std::make_unique<StandInService>(
            NOTIFICATIONS_SERVICE, NOTIFICATIONS_PATH,
            QStringList{QStringLiteral("--template"), QStringLiteral("notification_daemon")});
        QVERIFY(notifications_->wait_until_registered());
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    }

    // A blocked peer present, absent, back and still there: one notification,
    // naming it.
    void a_returning_blocked_peer_is_told_once() {
        TestWindow test;
        write_file(test.home.paths.blocklist_path, R"({"ips": ["198.51.100.7"]})");
        test.home.write_config({{"only_i2p", false}});
        add_scripted_ss(test.commands);
        test.open();
        MainWindow& window = *test.window;
        const std::string peer = ss_line("198.51.100.7", 51234, "java", 2211);
        for (const std::string& listed : {peer, std::string(), peer, peer}) {
            list(test.commands, listed);
            scan(window);
        }
        // The window has handed on what the cycles found; one more call
        // behind them, on the same connection, arrives after all of them.
        window.notifier()->notify(ondrel::Notification{"End", "of the cycles"});
        QTRY_VERIFY(!notifications_->notify_calls().empty() &&
                    notifications_->notify_calls().back().summary == QStringLiteral("End"));
        const std::vector<NotifyCall> calls = notifications_->notify_calls();
        QCOMPARE(int(calls.size()), 2);
        QCOMPARE(calls.front().body,
                 QStringLiteral("Blocked peer 198.51.100.7 is back: 1 connection (java)"));
    }

    // The icon reaches the desktop's tray; with "Close to tray" on, closing
    // the window hides it and monitoring goes on, and the tray's Quit ends
    // the event loop although no window was left to close.
    void close_to_tray_and_quit_from_the_tray() {
        TestWindow test;
        test.home.write_config({{"close_to_tray", true}});
        add_scripted_ss(test.commands);
        list(test.commands, "");
        test.open();
        MainWindow& window = *test.window;
        QVERIFY(check(window, "close_to_tray_check")->isChecked());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.tray()->isVisible());
        QTRY_VERIFY(!watcher_->calls(QStringLiteral("RegisterStatusNotifierItem")).empty());

        window.start_monitoring();
        QTRY_VERIFY(window.app().monitor_running());
        QVERIFY(!window.close());
        QVERIFY(!window.isVisible());
        QVERIFY(window.app().monitor_running());

        QAction* quit = window.tray()->menu()->findChild<QAction*>(QStringLiteral("tray_quit"));
        QTimer::singleShot(0, quit, &QAction::trigger);
        QTimer give_up;
        give_up.setSingleShot(true);
        connect(&give_up, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        give_up.start(30'000);
        QCOMPARE(QApplication::exec(), 0);
        give_up.stop();
        QTRY_VERIFY(!window.app().monitor_running());
    }
};

QTEST_MAIN(TestTray)
#include "tray.moc"
