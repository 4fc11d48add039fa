// The three termination signals reach the event loop, never more than that
// inside the handler, and an inherited "ignore" of SIGHUP survives.

#include "ui/desktop/termination_signals.hpp"

#include <QSignalSpy>
#include <QTest>
#include <csignal>

using ondrel::TerminationSignals;

class TerminationSignalsTest : public QObject {
    Q_OBJECT

  private slots:
    void signal_arrives_on_the_event_loop_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void signal_arrives_on_the_event_loop() {
        QFETCH(int, number);
        TerminationSignals termination;
        QSignalSpy spy(&termination, &TerminationSignals::received);

        QCOMPARE(std::raise(number), 0);
        // The handler has run (raise returns after it) but did nothing visible.
        QCOMPARE(spy.count(), 0);

        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), number);
    }

    void signals_arriving_together_give_one_call() {
        TerminationSignals termination;
        QSignalSpy spy(&termination, &TerminationSignals::received);
        std::raise(SIGINT);
        std::raise(SIGTERM);
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), SIGTERM);
        QTest::qWait(50);
        QCOMPARE(spy.count(), 1);
    }

    void hangup_ignored_at_start_stays_ignored() {
        std::signal(SIGHUP, SIG_IGN);
        {
            TerminationSignals termination;
            struct sigaction hangup {};
            ::sigaction(SIGHUP, nullptr, &hangup);
            QVERIFY(hangup.sa_handler == SIG_IGN);

            QSignalSpy spy(&termination, &TerminationSignals::received);
            std::raise(SIGHUP);  // ignored: this process goes on
            std::raise(SIGTERM);
            QTRY_COMPARE(spy.count(), 1);
        }
        std::signal(SIGHUP, SIG_DFL);
    }
};

QTEST_MAIN(TerminationSignalsTest)
#include "termination_signals.moc"
