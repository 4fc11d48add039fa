// The window stays responsive while monitoring waits for a slow socket-table
// command: the command runs on the monitor worker, and the worker does not
// hold the store lock while it waits, so the UI thread keeps handling timers
// and the user's changes. Nothing here measures speed: the test asserts that
// these things happened while the worker was still inside the command.

#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "support/gated_system.hpp"
#include "support/test_support.hpp"
#include "support/window_support.hpp"
#include "ui/windows/main_window.hpp"

using ondrel::DataPaths;
using ondrel::MainWindow;
using ondrel::OndrelApp;
using namespace ondrel::testing;

class TestResponsiveness : public QObject {
    Q_OBJECT

  private slots:
    void window_handles_events_while_the_worker_waits_for_ss() {
        const ScopedHome home;
        GatedSocketTable table(1, "tcp ESTAB 0 0 192.168.1.20:15365 198.51.100.7:44112\n");
        OndrelApp app(DataPaths::for_home(home.path()), table.system());
        const OpenOnExit release(table.go);
        MainWindow window(app);
        window.show();

        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(20);

        QTest::mouseClick(button(window, "start_button"), Qt::LeftButton);
        table.inside.wait();
        const int ticks_at_start = ticks;

        // A settings change takes the store lock and writes the store files.
        QTest::mouseClick(check(window, "only_i2p_check"), Qt::LeftButton);
        QCOMPARE(window.status_text(), QStringLiteral("Settings updated"));
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= ticks_at_start + 5, 10000);
        QVERIFY2(!table.answered.is_open(),
                 "the command had answered before the window was served; it must not block it");

        table.go.open();
        table.answered.wait();
        QTest::mouseClick(button(window, "stop_button"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window.status_text(), QStringLiteral("Stopped"), 10000);
    }
};

QTEST_MAIN(TestResponsiveness)
#include "responsiveness.moc"
