// The Policies, Blocklist, Activity and Peer Details windows: a second press
// of their button raises the open window rather than opening another (Peer
// Details one per peer), and each closes with Escape, Ctrl+W and its Close
// button.

#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <boost/json.hpp>

#include <functional>
#include <memory>

#include "support/window_support.hpp"
#include "ui/windows/activity_window.hpp"
#include "ui/windows/peer_details_window.hpp"
#include "ui/windows/policy_list_window.hpp"
#include "ui/windows/window_placement.hpp"

using namespace ondrel;
using namespace ondrel::testing;
namespace json = boost::json;

namespace {

// The address appears twice in the stored file: here as a field and in the caller as the key of
// the entry.
json::object stored_peer(const char* ip) {
    return json::object{{"ip", ip}, {"hit_count", 1}, {"action", "observe"}, {"blocked", false}};
}

// Both peers are on disk before open() runs, so the details windows of .7 and .8 have stored
// records behind them.
struct Window : TestWindow {
    Window() {
        std::filesystem::create_directories(home.paths.data_dir);
        save_json(home.paths.peers_path,
                  json::object{{"198.51.100.7", stored_peer("198.51.100.7")},
                               {"198.51.100.8", stored_peer("198.51.100.8")}});
        open();
        window->show();
    }

    // Three names select the list windows; every other string is taken as a peer's address, so a
    // misspelt name would end up in open_peer_details().
    QWidget* open_window(const QString& which) {
        if (which == "Policies") {
            return window->open_policies_window();
        }
        if (which == "Blocklist") {
            return window->open_blocklist_window();
        }
        if (which == "Activity") {
            return window->open_activity_window();
        }
        return window->open_peer_details(which);
    }
};

}  // namespace

class TestSecondaryWindows : public QObject {
    Q_OBJECT

  private slots:
    // Each opens within the screen's available area, whatever size it asks
    // for (the offscreen screen is smaller than the main window and than
    // the Activity window).
    void open_inside_the_screen_data() {
        QTest::addColumn<QString>("which");
        for (const char* which : {"Policies", "Blocklist", "Activity", "198.51.100.7"}) {
            QTest::newRow(which) << which;
        }
    }
    void open_inside_the_screen() {
        QFETCH(QString, which);
        Window w;
        QWidget* opened = w.open_window(which);
        QVERIFY(opened);
        const QRect available = opened->screen()->availableGeometry();
        QVERIFY(QTest::qWaitForWindowExposed(opened));
        QVERIFY2(available.contains(opened->frameGeometry()), qPrintable(which));
    }

    // Where windows go, on screens side by side (1920x1050 and 1366x738 to
    // its right): a window kept where its top
    // edge shows stays; one whose screen is gone comes to the primary one.
    // A secondary window is centred, and kept within the available area.
    void places_data() {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QRect>("visible");
        QTest::newRow("on the primary screen")
            << QRect(100, 80, 1540, 920) << QRect(100, 80, 1540, 920);
        QTest::newRow("on the second screen")
            << QRect(2000, 40, 1200, 700) << QRect(2000, 40, 1200, 700);
        QTest::newRow("across both") << QRect(1500, 40, 1200, 700) << QRect(1500, 40, 1200, 700);
        QTest::newRow("screen gone") << QRect(4000, 100, 1200, 700) << QRect(0, 0, 1200, 700);
        QTest::newRow("title bar above the screens")
            << QRect(300, -600, 1200, 700) << QRect(0, 0, 1200, 700);
        QTest::newRow("only a sliver left")
            << QRect(3250, 100, 1200, 700) << QRect(0, 0, 1200, 700);
    }
    void places() {
        QFETCH(QRect, saved);
        QFETCH(QRect, visible);
        const QList<QRect> areas{QRect(0, 0, 1920, 1050), QRect(1920, 0, 1366, 738)};
        QCOMPARE(visible_place(saved, areas), visible);

        const QRect screen(0, 0, 1366, 738);
        QCOMPARE(centred_place(QSize(600, 450), QRect(100, 50, 1000, 600), screen),
                 QRect(300, 125, 600, 450));
        QCOMPARE(centred_place(QSize(1320, 720), QRect(400, 200, 900, 500), screen),
                 QRect(46, 18, 1320, 720));
        QCOMPARE(centred_place(QSize(760, 900), QRect(800, 0, 500, 300), screen),
                 QRect(606, 0, 760, 738));
    }

    void opened_again_raises_and_closes_by_keys_and_button_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("close_by");  // "Escape", "Ctrl+W" or "button"
        // Four windows times three ways of closing give twelve rows, the first named "Policies,
        // Escape".
        for (const char* which : {"Policies", "Blocklist", "Activity", "198.51.100.7"}) {
            for (const char* close_by : {"Escape", "Ctrl+W", "button"}) {
                QTest::addRow("%s, %s", which, close_by) << which << close_by;
            }
        }
    }
    void opened_again_raises_and_closes_by_keys_and_button() {
        QFETCH(QString, which);
        QFETCH(QString, close_by);
        Window w;
        // The QPointer turns null when the widget is destroyed, which the wait after closing
        // relies on; a plain pointer would dangle there.
        QPointer<QWidget> first = w.open_window(which);
        QVERIFY(first);
        QCOMPARE(w.open_window(which), first.data());

        QVERIFY(QTest::qWaitForWindowExposed(first));
        // Qt matches shortcuts against the active window, so the keys are sent only once this one
        // is active.
        first->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(first));
        if (close_by == "Escape") {
            QTest::keyClick(first, Qt::Key_Escape);
        } else if (close_by == "Ctrl+W") {
            QTest::keyClick(first, Qt::Key_W, Qt::ControlModifier);
        } else {
            auto* close = first->findChild<QPushButton*>(QStringLiteral("close_button"));
            QVERIFY(close);
            QCOMPARE(close->text(), QStringLiteral("Close"));
            QTest::mouseClick(close, Qt::LeftButton);
        }
        // Hiding is not enough: the widget must be destroyed. The macro keeps events running while
        // it waits, so a deferred deletion can take place.
        QTRY_VERIFY(first.isNull());
        // Closed, the next press opens a new one.
        QWidget* again = w.open_window(which);
        QVERIFY(again && again->isVisible());
        if (which.startsWith(QStringLiteral("198."))) {
            // Another peer has a window of its own.
            QWidget* other = w.open_window(QStringLiteral("198.51.100.8"));
            QVERIFY(other && other != again);
        }
    }

  private:
    ScopedHome home_;
};

QTEST_MAIN(TestSecondaryWindows)
#include "secondary_windows.moc"
