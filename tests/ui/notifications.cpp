// Desktop notifications through a real session bus (this test runs under
// dbus-run-session) and python3-dbusmock's stand-in notification service,
// over scripted scan cycles of a fake `ss`; the fallback to the tray when no
// service answers; the tray's menu and closing to the tray.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QDBusConnection>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "support/bus_stand_ins.hpp"
#include "support/scripted_ss.hpp"
#include "support/test_support.hpp"
#include "support/window_support.hpp"
#include "ui/desktop/desktop_notifier.hpp"
#include "ui/desktop/tray_icon.hpp"
#include "ui/windows/main_window.hpp"

extern char** environ;

using ondrel::DesktopNotifier;
using ondrel::MainWindow;
using ondrel::Notification;
using namespace ondrel::testing;

namespace {

// A child that holds a UDP socket connected to 198.51.100.7:9, which sends
// nothing; pid 0 when this machine has no route there or no child could be
// started.
class SocketHolder {
  public:
    pid_t pid = 0;
    std::string ss_line;

    SocketHolder() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(9);
        ::inet_pton(AF_INET, "198.51.100.7", &peer.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            ::close(fd);
            return;
        }
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        char local_text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &local.sin_addr, local_text, sizeof local_text);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, fd, 0);
        char sleep_name[] = "sleep";
        char seconds[] = "60";
        char* argv[] = {sleep_name, seconds, nullptr};
        const int spawned = ::posix_spawnp(&pid, "sleep", &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(fd);
        if (spawned != 0) {
            pid = 0;
            return;
        }
        // The child holds the socket once it runs its program.
        QTest::qWaitFor(
            [this] { return !read_file("/proc/" + std::to_string(pid) + "/cmdline").empty(); });
        ss_line = std::string("udp ESTAB 0 0 ") + local_text + ":" +
                  std::to_string(ntohs(local.sin_port)) +
                  " 198.51.100.7:9 users:((\"sleep\",pid=" + std::to_string(pid) + ",fd=0))\n";
    }
    ~SocketHolder() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // The signal that ended the child (-1 when it exited), once it has ended;
    // 0 while it runs. The child is reaped at the first call that sees it
    // ended and the answer kept: QTRY_COMPARE asks again after its wait, and
    // a second waitpid must not reach for the number, which another process
    // may have now, or for pid 0, which stands for any child.
    int ended_by() {
        if (pid > 0) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                ended_by_ = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
        }
        return ended_by_;
    }

  private:
    int ended_by_ = 0;
};

const char* const BLOCKLIST =
    R"({"ips": ["198.51.100.7", "198.51.100.11", "198.51.100.12", "198.51.100.13",
                "198.51.100.14", "198.51.100.15", "203.0.113.5"]})";

}  // namespace

class TestNotifications : public QObject {
    Q_OBJECT

  private slots:
    // Returns, a burst, a failed and a recovered scan and a SIGTERM of Kill
    // Blocked each give one Notify call; a return within ten minutes of the
    // last one, and anything while the box is cleared, give none.
    void scripted_cycles_reach_the_notification_service() {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("no session bus: run under dbus-run-session");
        }
        StandInService service = StandInService::notification_daemon();
        QVERIFY(service.wait_until_registered());
        SocketHolder holder;
        if (holder.pid == 0) {
            QSKIP("no route to a documentation address on this machine, or no sleep to run");
        }

        TestWindow test;
        // Kill Blocked finds the holder's socket in the machine's own /proc.
        test.system.roots.proc = "/proc";
        test.home.write_config({{"only_i2p", false}});
        write_file(test.home.paths.blocklist_path, BLOCKLIST);
        add_scripted_ss(test.commands);
        test.open();
        MainWindow& window = *test.window;
        QVERIFY(check(window, "notifications_check")->isChecked());

        const std::string peer = ss_line("198.51.100.7", 51234, "java", 2211) +
                                 ss_line("198.51.100.7", 51235, "java", 2211);
        std::string burst;
        for (int i = 11; i <= 15; ++i) {
            burst += ss_line("198.51.100." + std::to_string(i), 40000 + i, "curl", 3000 + i);
        }
        // Present at the first cycle (where monitoring begins), absent, back.
        list(test.commands, peer);
        scan(window);
        list(test.commands, "");
        scan(window);
        list(test.commands, peer);
        scan(window);
        // Five at once, after a cycle without them.
        list(test.commands, burst);
        scan(window);
        list(test.commands, "", 1);
        scan(window);
        scan(window);  // still failing: told once
        list(test.commands, "");
        scan(window);

        // Kill Blocked on: the peer is back within ten minutes of the last
        // announcement, so only the SIGTERM is told.
        check(window, "kill_blocked_check")->click();
        QVERIFY(window.current_settings().kill_blocked);
        list(test.commands, holder.ss_line);
        scan(window);
        const pid_t killed = holder.pid;
        QTRY_COMPARE(holder.ended_by(), SIGTERM);
        check(window, "kill_blocked_check")->click();
        QVERIFY(!window.current_settings().kill_blocked);

        // Switched off: a new return is not told, and it is stored.
        check(window, "notifications_check")->click();
        QCOMPARE(test.home.config().at("notifications").as_bool(), false);
        list(test.commands, ss_line("203.0.113.5", 50000, "java", 2211));
        scan(window);

        const std::vector<std::pair<QString, QString>> expected = {
            {"Blocked peer is back", "Blocked peer 198.51.100.7 is back: 2 connections (java)"},
            {"Blocked peers are back",
             "5 blocked peers are back: 198.51.100.11, 198.51.100.12, 198.51.100.13, "
             "198.51.100.14, 198.51.100.15"},
            {"Scanning failed", "Scan failed: ss -H -tupan exited with status 1"},
            {"Scanning works again", "The socket table could be read again."},
            {"Kill Blocked sent SIGTERM",
             QStringLiteral("Sent SIGTERM to sleep (pid %1) for 198.51.100.7").arg(killed)},
        };
        QTRY_COMPARE(int(service.notify_calls().size()), int(expected.size()));
        const std::vector<NotifyCall> calls = service.notify_calls();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(calls[i].app_name, QStringLiteral("Ondrel"));
            QCOMPARE(calls[i].icon, QStringLiteral("ondrel"));
            QCOMPARE(calls[i].hints.value(QStringLiteral("desktop-entry")).toString(),
                     QStringLiteral("ondrel"));
            QCOMPARE(calls[i].summary, expected[i].first);
            QCOMPARE(calls[i].body, expected[i].second);
        }
    }

    // Without a service, or without a bus, the window goes on at once and
    // nothing is shown; with a tray, the tray shows it.
    void without_a_service_nothing_waits_and_the_tray_stands_in() {
        TestWindow test;
        add_scripted_ss(test.commands);
        test.open();
        MainWindow& window = *test.window;
        QStringList shown;
        window.show_tray_message = [&shown](const QString& summary, const QString& body) {
            shown << summary + QStringLiteral(": ") + body;
        };
        QSignalSpy undelivered(window.notifier(), &DesktopNotifier::undelivered);

        list(test.commands, "", 1);
        scan(window);
        // The window answered the next scan whatever the bus did meanwhile.
        list(test.commands, "");
        scan(window);
        QTRY_COMPARE(undelivered.count(), 2);
        QVERIFY(shown.isEmpty());  // no tray offscreen

        window.tray_available = [] { return true; };
        list(test.commands, "", 1);
        scan(window);
        QTRY_COMPARE(shown.size(), 1);
        QCOMPARE(shown.front(),
                 QStringLiteral("Scanning failed: Scan failed: ss -H -tupan exited with status 1"));
    }

    // A service that holds every call unanswered: scans go on and the window
    // takes their results meanwhile, and the notification is given back to
    // the tray once the call's time is up.
    void a_hung_service_never_holds_the_window() {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QSKIP("no session bus: run under dbus-run-session");
        }
        StandInService hung(NOTIFICATIONS_SERVICE, NOTIFICATIONS_PATH,
                            {NOTIFICATIONS_SERVICE, NOTIFICATIONS_PATH, NOTIFICATIONS_SERVICE});
        QVERIFY(hung.wait_until_registered());
        QVERIFY(hung.add_method(NOTIFICATIONS_SERVICE, QStringLiteral("Notify"),
                                QStringLiteral("susssasa{sv}i"), QStringLiteral("u"),
                                QStringLiteral("import time; time.sleep(60); ret = 1")));

        TestWindow test;
        add_scripted_ss(test.commands);
        test.open();
        MainWindow& window = *test.window;
        window.tray_available = [] { return true; };
        QStringList shown;
        window.show_tray_message = [&shown](const QString& summary, const QString&) {
            shown << summary;
        };
        QSignalSpy undelivered(window.notifier(), &DesktopNotifier::undelivered);

        list(test.commands, "", 1);
        scan(window);
        list(test.commands, ss_line("198.51.100.7", 51234, "java", 2211));
        scan(window);
        QVERIFY(window.status_text().startsWith(QStringLiteral("Last scan complete")));
        // Still waiting for the service: a call that held the window until
        // its time was up would have given the notification back by now.
        QCOMPARE(undelivered.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(undelivered.count(), 2, 4 * DesktopNotifier::CALL_TIMEOUT_MS);
        QCOMPARE(shown, (QStringList{QStringLiteral("Scanning failed"),
                                     QStringLiteral("Scanning works again")}));
    }

    void no_session_bus_gives_the_notification_back() {
        DesktopNotifier notifier([] {
            return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                 QStringLiteral("absent"));
        });
        QSignalSpy undelivered(&notifier, &DesktopNotifier::undelivered);
        notifier.notify(Notification{"Scanning failed", "Scan failed: why"});
        notifier.notify(Notification{"Scanning works again", "again"});
        QTRY_COMPARE(undelivered.count(), 2);
        QCOMPARE(undelivered.at(0).at(0).toString(), QStringLiteral("Scanning failed"));
        QCOMPARE(undelivered.at(1).at(1).toString(), QStringLiteral("again"));
    }

    // The tray's menu drives the window; with "Close to tray" on and a tray
    // there, closing hides the window and monitoring goes on, while Quit and
    // a termination signal still close it.
    void tray_menu_and_close_to_tray_data() {
        QTest::addColumn<QString>("quit_by");
        QTest::newRow("tray's Quit") << QStringLiteral("tray");
        QTest::newRow("Ctrl+Q") << QStringLiteral("shortcut");
        QTest::newRow("SIGTERM") << QStringLiteral("signal");
    }
    void tray_menu_and_close_to_tray() {
        QFETCH(QString, quit_by);
        TestWindow test;
        add_scripted_ss(test.commands);
        list(test.commands, ss_line("198.51.100.7", 51234, "java", 2211));
        write_file(test.home.paths.blocklist_path, BLOCKLIST);
        test.home.write_config({{"only_i2p", false}});
        test.open();
        MainWindow& window = *test.window;
        window.tray_available = [] { return true; };
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMenu* menu = window.tray()->menu();
        auto action = [menu](const char* name) {
            return menu->findChild<QAction*>(QLatin1String(name));
        };
        QCOMPARE(window.tray()->toolTip(), QStringLiteral("Stopped"));

        action("tray_scan")->trigger();
        QTRY_VERIFY(window.status_text().startsWith(QStringLiteral("Last scan complete")));
        QVERIFY(!window.app().monitor_running());
        action("tray_monitoring")->trigger();
        QTRY_VERIFY(window.app().monitor_running());
        QCOMPARE(action("tray_monitoring")->text(), QStringLiteral("Stop Monitoring"));
        QTRY_COMPARE(window.tray()->toolTip(),
                     QStringLiteral("Monitoring: 1 connection, 1 blocked"));

        // Off by default: closing would quit. Ticked, it hides.
        QVERIFY(!check(window, "close_to_tray_check")->isChecked());
        QTest::mouseClick(check(window, "close_to_tray_check"), Qt::LeftButton);
        QCOMPARE(test.home.config().at("close_to_tray").as_bool(), true);
        QVERIFY(!window.close());
        QVERIFY(!window.isVisible());
        QVERIFY(window.app().monitor_running());
        QCOMPARE(action("tray_show_hide")->text(), QStringLiteral("Show"));
        action("tray_show_hide")->trigger();
        QVERIFY(window.isVisible());
        action("tray_show_hide")->trigger();
        QVERIFY(!window.isVisible());

        if (quit_by == QStringLiteral("signal")) {
            window.close_for_signal();
        } else if (quit_by == QStringLiteral("shortcut")) {
            action("tray_show_hide")->trigger();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        } else {
            action("tray_quit")->trigger();
        }
        QTRY_VERIFY(!window.app().monitor_running());
        QTRY_VERIFY(!window.isVisible());
    }
};

QTEST_MAIN(TestNotifications)
#include "notifications.moc"
