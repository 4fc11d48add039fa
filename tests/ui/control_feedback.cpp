// What the window tells the user about what the controls did: the filter finds
// an address as the table shows it and says when nothing matches, the event
// log folds a repeated line, and results show in the status line for a while
// without pushing the monitor's news aside.

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/window_support.hpp"
#include "ui/theme/themes.hpp"
#include "ui/windows/peer_details_window.hpp"

using namespace ondrel;
using namespace ondrel::testing;
namespace json = boost::json;

namespace {

// Column of the table model that shown_remotes() reads. It has to follow the model's column order,
// or the filter checks would compare texts of another column.
constexpr int REMOTE = 2;

// Only the two endpoints vary between records: protocol, state and time are fixed, so a filter
// result in these tests can depend on nothing but addresses and ports. The fixed ESTAB state is
// also what the LISTEN choice in empty_result_says_so() filters out.
std::shared_ptr<ConnectionRecord> connection(const std::string& local_ip, std::int64_t local_port,
                                             const std::string& remote_ip,
                                             std::int64_t remote_port) {
    auto record = std::make_shared<ConnectionRecord>();
    record->proto = "tcp";
    record->local_ip = local_ip;
    record->local_port = local_port;
    record->remote_ip = remote_ip;
    record->remote_port = remote_port;
    record->state = "ESTAB";
    record->observed_at = "2024-05-01T10:00:00+00:00";
    return record;
}

// Files the records as a cycle would and lets the table take them.
void put(MainWindow& window, const std::vector<std::shared_ptr<ConnectionRecord>>& records) {
    // All records are filed first and the table is updated once afterwards, so a test sees them
    // arrive together.
    for (const auto& record : records) {
        AppAccess::put_record(window.app(), *record);
    }
    connection_panel(window)->apply_changes();
}

// Sorted so that a comparison does not depend on the order of the table's rows. An expected list
// with several entries has to be sorted as well.
QStringList shown_remotes(const MainWindow& window) {
    QStringList remotes = column_texts(conn_model(window), REMOTE);
    remotes.sort();
    return remotes;
}

// The notice over the empty table, or "" while it is hidden.
QString table_notice(const MainWindow& window) {
    const QLabel* notice = connection_panel(window)->no_match_label();
    return notice->isHidden() ? QString() : notice->text();
}

// Compares the whole text, so both a hidden notice, which reads as "", and the notice that asks
// for Start count as false.
bool says_nothing_matches(const MainWindow& window) {
    return table_notice(window) == QStringLiteral("No connection matches");
}

// Three connections to one peer, which is blocked: each logs a line every cycle.
constexpr char BLOCKED_SCAN[] =
    "tcp ESTAB 0 0 192.168.1.20:15365 198.51.100.7:44112 users:((\"java\",pid=2412,fd=201))\n"
    "tcp ESTAB 0 0 192.168.1.20:15366 198.51.100.7:44113 users:((\"java\",pid=2412,fd=202))\n"
    "tcp ESTAB 0 0 192.168.1.20:15367 198.51.100.7:44114 users:((\"java\",pid=2412,fd=203))\n";
// The scan before and the scan after the result in results_show_for_a_while(). They differ in the
// number of connections, 1 against 2, so the text of a "scan complete" line tells which output a
// cycle has read.
constexpr char ONE_CONNECTION[] =
    "tcp ESTAB 0 0 192.168.1.20:15365 198.51.100.7:44112 users:((\"java\",pid=2412,fd=201))\n";
constexpr char TWO_CONNECTIONS[] =
    "tcp ESTAB 0 0 192.168.1.20:15365 198.51.100.7:44112 users:((\"java\",pid=2412,fd=201))\n"
    "tcp ESTAB 0 0 192.168.1.20:15366 198.51.100.8:44113 users:((\"java\",pid=2412,fd=202))\n";

}  // namespace

class TestControlFeedback : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs this before the slot of the same name without "_data", which then runs once for
    // each row. The expected texts are remote endpoints, even where the needle is a local one.
    void filter_finds_addresses_as_shown_data() {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QStringList>("shown");
        const QString v4 = "198.51.100.7:44112";
        const QString v6 = "[2001:db8::5]:15365";
        QTest::newRow("IPv4 with its port") << v4 << QStringList{v4};
        QTest::newRow("part of an IPv4 address and port") << "51.100.7:441" << QStringList{v4};
        QTest::newRow("address typed up to the colon") << "198.51.100.7:" << QStringList{v4};
        QTest::newRow("IPv6 in brackets") << "[2001:db8::5]:15365" << QStringList{v6};
        QTest::newRow("part of IPv6 in brackets") << "db8::5]:153" << QStringList{v6};
        QTest::newRow("IPv6 as the table shows it") << v6 << QStringList{v6};
        QTest::newRow("IPv6 without brackets") << "2001:db8::5:15365" << QStringList{v6};
        // The needle is the local endpoint of the third record, so the row is found by a side that
        // the expected text does not show.
        QTest::newRow("local address") << "192.168.1.20:15367" << QStringList{"203.0.113.9:27105"};
        QTest::newRow("local IPv6 in brackets") << "[2001:db8::1]:15366" << QStringList{v6};
        // A blank between address and port matches as well as the colon does.
        QTest::newRow("fields joined by a blank, as before")
            << "198.51.100.7 44112" << QStringList{v4};
        // No record has port 44113; the address alone must not be enough for a match.
        QTest::newRow("another port") << "198.51.100.7:44113" << QStringList{};
        QTest::newRow("IPv4 is not bracketed") << "[198.51.100.7]:44112" << QStringList{};
        QTest::newRow("port and address of different sides")
            << "198.51.100.7:15365" << QStringList{};
    }
    void filter_finds_addresses_as_shown() {
        QFETCH(QString, needle);
        QFETCH(QStringList, shown);
        TestWindow w;
        w.open();
        // Port 15365 is local in the first record and remote in the second, and two records share
        // a local address, so a needle that matched too loosely would show extra rows.
        put(*w.window, {connection("192.168.1.20", 15365, "198.51.100.7", 44112),
                        connection("2001:db8::1", 15366, "2001:db8::5", 15365),
                        connection("192.168.1.20", 15367, "203.0.113.9", 27105)});

        // The result is compared without waiting, so the filter has to follow the typing itself.
        QTest::keyClicks(filter_entry(*w.window), needle);
        QCOMPARE(shown_remotes(*w.window), shown);
        // Checked both ways: the notice is there when no row is left, and it is absent when one
        // is.
        QCOMPARE(says_nothing_matches(*w.window), shown.isEmpty());
    }

    void empty_result_says_so() {
        TestWindow w;
        w.open();
        const ThemePalette& palette = palette_for(w.window->theme());
        QLabel* notice = connection_panel(*w.window)->no_match_label();
        QCOMPARE(filter_entry(*w.window)->placeholderText(), QStringLiteral("Filter connections"));
        // Nothing scanned yet, nothing filtered: the empty table says what to do.
        QCOMPARE(table_notice(*w.window),
                 QStringLiteral("Press Start to watch this machine's I2P sockets"));

        QTest::keyClicks(filter_entry(*w.window), QStringLiteral("198.51.100.9"));
        QVERIFY(says_nothing_matches(*w.window));
        QCOMPARE(notice->text(), QStringLiteral("No connection matches"));
        // Qt applies a style sheet's colours when a widget is polished, which may not have
        // happened yet. Without this the palette could still hold the unstyled colour.
        notice->ensurePolished();
        QCOMPARE(notice->palette().color(QPalette::WindowText), QColor(palette.muted));

        // A row that does not match keeps it; one that matches takes it away.
        put(*w.window, {connection("192.168.1.20", 15365, "198.51.100.7", 44112)});
        QVERIFY(says_nothing_matches(*w.window));
        put(*w.window, {connection("192.168.1.20", 15366, "198.51.100.9", 44113)});
        // Two records are filed by now, and the one that does not match stays out of the table.
        QCOMPARE(shown_remotes(*w.window), QStringList{"198.51.100.9:44113"});
        QVERIFY(!says_nothing_matches(*w.window));

        // A drop-down that leaves no row says it as well; "Clear" shows all.
        filter_entry(*w.window)->clear();
        // Both records are ESTAB, so LISTEN leaves no row although the text filter is empty.
        state_combo(*w.window)->set_shown_text(QStringLiteral("LISTEN"));
        connection_panel(*w.window)->apply_filter();
        QVERIFY(says_nothing_matches(*w.window));
        // The text field is already empty here, so the two rows come back only if the button
        // resets the drop-down too.
        QTest::mouseClick(button(*w.window, "clear_button"), Qt::LeftButton);
        QCOMPARE(conn_model(*w.window)->rowCount(), 2);
        QCOMPARE(table_notice(*w.window), QString());
    }

    void log_folds_repeated_lines() {
        TestWindow w;
        w.open();
        EventLogModel* log = w.window->event_log();
        const QDateTime start(QDate(2024, 5, 1), QTime(10, 0, 0));
        const QString blocked = QStringLiteral("198.51.100.7: block policy logged only");
        // The gaps are uneven on purpose of the time check below: the folded row must show second
        // 7, the last of the three.
        for (int second : {1, 2, 7}) {
            log->add(start.addSecs(second), blocked);
        }
        // A different line ends the run, so the same blocked line after it starts a new row
        // instead of raising the count of the old one.
        log->add(start.addSecs(8), QStringLiteral("Scan complete: 3 matching connection(s)"));
        log->add(start.addSecs(9), blocked);

        // Newest first, and without the count that the table cell adds. The last entry was logged
        // when the window opened, before the lines added here.
        QCOMPARE(log_messages(*w.window),
                 (QStringList{blocked, "Scan complete: 3 matching connection(s)", blocked,
                              "Loaded existing JSON state"}));
        const QAbstractItemModel* table = log_table(*w.window)->model();
        // A line logged once carries no count.
        QCOMPARE(cell(table, 0, EventLogModel::MESSAGE), blocked);
        QCOMPARE(cell(table, 2, EventLogModel::MESSAGE), blocked + QStringLiteral(" (\u00d73)"));
        QCOMPARE(log->count_at(2), 3);
        // The folded row keeps the newest time, to the second.
        QCOMPARE(cell(table, 2, EventLogModel::TIME),
                 start.addSecs(7).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));

        // Scan after scan, one row with the latest count.
        for (int count : {4, 5, 2}) {
            // The lines fold although their numbers differ. They arrive with seconds 14, 15 and
            // 12, and the row ends up with the text and time of the last one added: 2 connections
            // at second 12, not the later 15.
            log->add(start.addSecs(10 + count),
                     QStringLiteral("Scan complete: %1 matching connection(s)").arg(count));
        }
        // Four rows before and one new one. The earlier line with 3 connections is not joined,
        // because a blocked line lies between.
        QCOMPARE(log->rowCount(), 5);
        QCOMPARE(cell(table, 0, EventLogModel::MESSAGE),
                 QStringLiteral("Scan complete: 2 matching connection(s) (\u00d73)"));
        QCOMPARE(cell(table, 0, EventLogModel::TIME),
                 start.addSecs(12).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }

    // Real cycles over a blocked peer with three connections: the window folds
    // each cycle's three lines, the store keeps an event for every one.
    void folding_leaves_the_stored_events_alone() {
        TestWindow w;
        // The configuration and the blocklist are written before open(), so they are in place when
        // the window starts.
        w.home.write_config(json::object{{"theme", "dark"}});
        save_json(w.home.paths.blocklist_path, json::object{{"ips", json::array{"198.51.100.7"}}});
        w.commands.add_printing("ss", BLOCKED_SCAN);
        w.open();
        w.scan_now();
        // The scan ends later; the button is enabled again when it has. Waiting keeps the second
        // scan a cycle of its own.
        QTRY_VERIFY(button(*w.window, "scan_button")->isEnabled());
        w.scan_now();

        const QString blocked = QStringLiteral("198.51.100.7: block policy logged only");
        const QString complete = QStringLiteral("Scan complete: 3 matching connection(s)");
        // Each cycle leaves two rows, the completion above its folded blocked lines. That
        // completion also keeps the runs of the two cycles apart, so the counts are 3 and 3, not
        // 6. Older start-up lines are cut off by mid().
        QTRY_COMPARE(log_messages(*w.window).mid(0, 4),
                     (QStringList{complete, blocked, complete, blocked}));
        QCOMPARE(cell(log_table(*w.window)->model(), 1, EventLogModel::MESSAGE),
                 blocked + QStringLiteral(" (\u00d73)"));
        QCOMPARE(w.window->event_log()->count_at(3), 3);
        // The window is closed before the store is read back.
        w.window->on_close();
        // Two cycles with three connections each give 6 events, while the log shows two blocked
        // rows. The completion lines are not among them.
        QCOMPARE(stored_events(w.home.paths).size(), std::size_t(6));
    }

    void results_show_for_a_while_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("result");  // "" for the message box's text
        // The directory is known only when the test runs, so %1 is filled in there.
        QTest::newRow("export") << "export"
                                << "Exported: %1/snapshot.json";
        QTest::newRow("failed export") << "failed export"
                                       << "";
        QTest::newRow("notes saved") << "save notes"
                                     << "Saved notes for 127.0.0.1";
        QTest::newRow("name from the details window") << "resolve"
                                                      << "Resolved 127.0.0.1 as localhost";
    }
    void results_show_for_a_while() {
        QFETCH(QString, operation);
        QFETCH(QString, result);
        TestWindow w;
        // With one second between cycles, the changed "ss" output below is picked up soon.
        w.home.write_config(json::object{{"scan_interval_sec", 1}});
        save_json(w.home.paths.peers_path,
                  json::object{{"127.0.0.1", json::object{{"ip", "127.0.0.1"}}}});
        w.commands.add_printing("ss", ONE_CONNECTION);
        // An ordinary file used as a directory in the failing path: "blocker/snapshot.json" cannot
        // be created below it.
        write_file(w.home.dir.path() / "blocker", "a file");
        w.open();
        w.window->start_monitoring();
        // Waits for the first cycle, so the result has a monitor line to replace.
        QTRY_COMPARE(w.window->status_text(),
                     QStringLiteral("Last scan complete: 1 matching connection(s)"));
        const QString dir = QString::fromStdString(w.home.dir.path().string());
        if (result.contains(QLatin1String("%1"))) {
            result = result.arg(dir);
        }

        PeerDetailsWindow* details = w.window->open_peer_details(QStringLiteral("127.0.0.1"));
        QVERIFY(details);
        // True for "failed export" as well; the two differ only in the path.
        if (operation.endsWith(QLatin1String("export"))) {
            const QString path =
                dir + (operation == "export" ? "/snapshot.json" : "/blocker/snapshot.json");
            // Answers with the path in place of a question to the user. The path is captured by
            // value because the function outlives this block.
            w.window->ask_export_path = [path] { return path; };
            QTest::mouseClick(button(*w.window, "export_button"), Qt::LeftButton);
            QTRY_VERIFY(button(*w.window, "export_button")->isEnabled());
        } else if (operation == "save notes") {
            details->notes_area()->setPlainText(QStringLiteral("seen at night"));
            QTest::mouseClick(details->save_button(), Qt::LeftButton);
        } else {
            QTest::mouseClick(details->resolve_button(), Qt::LeftButton);
            QCOMPARE(details->value_text(PeerDetailsWindow::RESOLVED_NAME_ROW),
                     QStringLiteral("localhost"));
        }
        // The reason for a failure depends on the system, so the text is taken from the one
        // message box, and the status line then has to repeat it word for word.
        if (result.isEmpty()) {
            QCOMPARE(w.messages.shown.size(), std::size_t(1));
            result = w.messages.shown.front().second;
            QVERIFY2(result.startsWith(QLatin1String("Export failed: ")), qPrintable(result));
        } else {
            QVERIFY(w.messages.shown.empty());
        }
        QCOMPARE(w.window->status_text(), result);
        // A file by its name; the whole path in the tooltip.
        QCOMPARE(label(*w.window, "status_label")->text(),
                 operation == QLatin1String("export") ? QStringLiteral("Exported: snapshot.json")
                                                      : result);
        QCOMPARE(label(*w.window, "status_label")->toolTip(), result);
        // Notes and name lookups start in the details window, which shows the result itself too;
        // an export does not.
        if (!operation.endsWith(QLatin1String("export"))) {
            QCOMPARE(details->result_label()->text(), result);
        }

        // A cycle that completes meanwhile waits under the result (whose time
        // is held open here, however slow the cycle)...
        auto* timer = w.window->findChild<QTimer*>(QStringLiteral("status_result_timer"));
        QVERIFY(timer && timer->isActive());
        // Starting a running timer again replaces the time it had left.
        timer->start(std::chrono::hours(1));
        w.commands.add_printing("ss", TWO_CONNECTIONS);
        // The log gets the line at once, which proves that the new cycle is complete while the
        // status line still holds the result.
        QTRY_VERIFY(
            times_logged(*w.window, QStringLiteral("Scan complete: 2 matching connection(s)")) > 0);
        QCOMPARE(w.window->status_text(), result);
        // ...and is what the status line says once the result's time is up.
        timer->start(0);
        const QString scanned = QStringLiteral("Last scan complete: 2 matching connection(s)");
        // A timer of 0 fires only when events are next processed, hence the wait.
        QTRY_COMPARE(w.window->status_text(), scanned);
        QCOMPARE(label(*w.window, "status_label")->text(), scanned);
    }

  private:
    // A member, so it lasts for as long as the test object and spans all of its slots.
    ScopedHome home_;
};

// The test class is defined in a source file, so the moc output has to be included after it for
// Q_OBJECT to link.
QTEST_MAIN(TestControlFeedback)
#include "control_feedback.moc"
