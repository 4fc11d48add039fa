// "Resolve Name" and "Export JSON" through the real window: local names at
// once, a real reverse lookup, the snapshot written where the dialog says.

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <boost/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "support/window_support.hpp"
#include "ui/models/connection_table_model.hpp"
#include "ui/models/peer_table_model.hpp"
#include "ui/windows/peer_details_window.hpp"

using namespace ondrel;
using namespace ondrel::testing;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Column of the connection table from which the resolved name is read; it has to follow the order
// of columns in the connection model.
constexpr int NAME = 3;

// A listener on all addresses, whose peer address is its local "0.0.0.0",
// and one connection to a documentation address.
void fill(MainWindow& window) {
    // local_address_is_named_at_once selects row 0 and expects this record there, so a change that
    // moves the listener down the table breaks that test.
    auto listener = std::make_shared<ConnectionRecord>();
    listener->proto = "tcp";
    listener->local_ip = "0.0.0.0";
    listener->local_port = 15365;
    listener->remote_ip = "0.0.0.0";
    listener->state = "LISTEN";
    listener->observed_at = "2024-05-01T10:00:02+00:00";
    auto peer = std::make_shared<ConnectionRecord>();
    peer->proto = "tcp";
    peer->local_ip = "192.168.1.20";
    peer->local_port = 15365;
    peer->remote_ip = "192.0.2.1";
    peer->remote_port = 44112;
    peer->state = "ESTAB";
    peer->observed_at = "2024-05-01T10:00:01+00:00";
    for (const auto& record : {listener, peer}) {
        AppAccess::put_record(window.app(), *record);
    }
    // Called once both records are in, so that the table the tests select from and filter holds
    // the two of them.
    connection_panel(window)->apply_filter();
}

// Runs `answer` on the first visible top-level widget of type T once it shows.
template <typename T>
void when_shown(std::function<void(T*)> answer) {
    // A modal dialog keeps the click that opened it from returning, so the answer has to come from
    // inside the dialog's own event loop. The timer does that, which is why when_shown must be
    // called before the click.
    auto* timer = new QTimer;
    // Timer and answer are captured by value because when_shown has returned long before the first
    // tick.
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<T*>(widget); found != nullptr && found->isVisible()) {
                // Stopped before the answer runs, since the answer may let events through and a
                // further tick would answer twice. deleteLater, not delete: this code is still
                // running inside the timer's own signal.
                timer->stop();
                timer->deleteLater();
                answer(found);
                return;
            }
        }
    });
    timer->start(20);
}

}  // namespace

// Each test builds a Home, an OndrelApp on its paths and a MainWindow on that app, in this order,
// because each uses the one before; destruction then runs in reverse. Files the app should start
// with are written before it is built. Slots ending in _data supply the rows for the slot of the
// same name, which runs once per row.
class TestNameAndExport : public QObject {
    Q_OBJECT

  private slots:
    void local_address_is_named_at_once() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        fill(window);
        // The button works on the selected connection; without a selection it only brings up the
        // message box tested further down.
        select_row(conn_table(window), 0);
        QTest::mouseClick(button(window, "resolve_button"), Qt::LeftButton);

        const QString text = QStringLiteral("Resolved 0.0.0.0 as local wildcard");
        // Compared with no wait: a local address must be named within the click itself. The log
        // lists its newest entry first, hence first() below.
        QCOMPARE(window.status_text(), text);
        QCOMPARE(log_messages(window).first(), text);
        QCOMPARE(cell(conn_model(window), 0, NAME), QStringLiteral("local wildcard"));
        // The whole stored document is compared, so the name must already be saved and no other
        // entry may have come with it.
        QCOMPARE(ondrel::testing::stored(home.paths, ondrel::testing::Document::resolved_names),
                 json::value(json::object{{"0.0.0.0", "local wildcard"}}));
    }

    // The lookup runs for real: a documentation address usually has no name,
    // but either answer must reach the status line, the log and the details
    // window as its own text.
    void lookup_from_a_details_window() {
        Home home;
        // Saved before the app is built on the same paths, so that the peer is known when its
        // details window is asked for.
        save_json(home.paths.peers_path,
                  json::object{{"192.0.2.1", json::object{{"ip", "192.0.2.1"}}}});
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        PeerDetailsWindow* details = window.open_peer_details("192.0.2.1");
        QVERIFY(details);
        QTest::mouseClick(details->resolve_button(), Qt::LeftButton);
        const QString pending = QStringLiteral("Resolving 192.0.2.1...");
        // Read as soon as the click returns. A lookup that held the window until it had its answer
        // would never show this text here.
        QCOMPARE(window.status_text(), pending);
        QCOMPARE(details->result_label()->text(), pending);

        // Either answer replaces the pending text and ends the wait. The limit is a generous 60
        // seconds because a real resolver may be slow to give up.
        QTRY_VERIFY_WITH_TIMEOUT(window.status_text() != pending, 60000);
        const QString status = window.status_text();
        const QString logged = log_messages(window).first();
        // The window the button was pressed in tells the answer too.
        QCOMPARE(details->result_label()->text(), status);
        if (status.startsWith(QLatin1String("Resolved 192.0.2.1 as "))) {
            QCOMPARE(logged, status);
            QCOMPARE(cell(peer_model(window), 0, 1), status.mid(22));
            QCOMPARE(details->value_label(PeerDetailsWindow::RESOLVED_NAME_ROW)->text(),
                     status.mid(22));
        } else {
            QCOMPARE(status, QStringLiteral("Could not resolve 192.0.2.1"));
            // The prefix is 37 characters long; a longer message proves that a reason follows it.
            // The status line stays short and leaves the reason to the log.
            QVERIFY2(logged.startsWith(QLatin1String("Reverse lookup failed for 192.0.2.1: ")) &&
                         logged.size() > 37,
                     qPrintable(logged));
            // A failed lookup must not store anything, not even an empty name for the address.
            QCOMPARE(ondrel::testing::stored(home.paths, ondrel::testing::Document::resolved_names),
                     json::value(json::object{}));
            QCOMPARE(details->value_label(PeerDetailsWindow::RESOLVED_NAME_ROW)->text(), QString());
        }
    }

    // The real message box: titled "Ondrel", plain text, one OK button.
    void nothing_selected_shows_the_message_box() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        QString seen;
        // Set up before the click, which returns only after the box is closed. That also makes it
        // sound to capture seen by reference and to compare it straight afterwards.
        when_shown<QMessageBox>([&seen](QMessageBox* box) {
            seen = box->windowTitle() + '|' + box->text() + '|' + QString::number(box->icon()) +
                   '|' + QString::number(box->textFormat()) + '|' +
                   QString::number(box->buttons().size());
            // Ends the box's event loop; without it the click below would never return.
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(button(window, "resolve_button"), Qt::LeftButton);
        // With the enum values filled in, this reads "Ondrel|Select a connection first.|1|0|1":
        // information icon, plain text, one button.
        QCOMPARE(seen, QStringLiteral("Ondrel|Select a connection first.|%1|%2|1")
                           .arg(QMessageBox::Information)
                           .arg(Qt::PlainText));
    }

    void export_snapshot_data() {
        // A path below the test's home directory; an empty one stands for a cancelled dialog.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("written");
        QTest::newRow("chosen file") << "snapshot.json" << true;
        QTest::newRow("directory created") << "new/dir/snapshot.json" << true;
        QTest::newRow("cancelled") << "" << false;
        // A regular file where a directory should be stops even root.
        QTest::newRow("parent is a file") << "blocker/snapshot.json" << false;
    }
    void export_snapshot() {
        QFETCH(QString, answer);
        QFETCH(bool, written);
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        Messages messages;
        messages.attach(window);
        fill(window);
        QTest::keyClicks(filter_entry(window), QStringLiteral("192.0.2"));
        write_file(home.dir.path() / "blocker", "a file");
        const QString path =
            answer.isEmpty()
                ? QString()
                : QString::fromStdString((home.dir.path() / answer.toStdString()).string());
        // Takes the place of the file dialog; the null string is what a cancelled dialog gives.
        window.ask_export_path = [&path] { return path; };
        // A known text, so that the cancelled row can show that the status line was left alone.
        window.set_status_text(QStringLiteral("before"));
        const QStringList log_before = log_messages(window);

        QTest::mouseClick(button(window, "export_button"), Qt::LeftButton);
        // The file is written on a worker; the button waits for it.
        QTRY_VERIFY(button(window, "export_button")->isEnabled());
        QTRY_VERIFY(!window.findChild<QProgressDialog*>(QStringLiteral("export_progress")));

        if (!written) {
            // Neither a cancelled nor a failed export may add a log entry.
            QCOMPARE(log_messages(window), log_before);
            if (answer.isEmpty()) {
                QCOMPARE(window.status_text(), QStringLiteral("before"));
                QVERIFY(messages.shown.empty());
            } else {
                QCOMPARE(messages.shown.size(), std::size_t(1));
                QCOMPARE(messages.shown.front().first, QMessageBox::Critical);
                QVERIFY2(messages.shown.front().second.startsWith(QLatin1String("Export failed: ")),
                         qPrintable(messages.shown.front().second));
                // The failure also shows in the status line for a while.
                QCOMPARE(window.status_text(), messages.shown.front().second);
                // For a path that leads through a regular file, exists() answers false and does
                // not throw.
                QVERIFY(!fs::exists(path.toStdString()));
            }
            return;
        }
        QVERIFY(messages.shown.empty());
        QCOMPARE(log_messages(window).first(), QStringLiteral("Exported snapshot to ") + path);
        QCOMPARE(window.status_text(), QStringLiteral("Exported: ") + path);
        const json::object snapshot = load_json(path.toStdString(), {}).as_object();
        QStringList keys;
        for (const auto& member : snapshot) {
            keys << QString::fromUtf8(member.key().data(), member.key().size());
        }
        // A boost::json object keeps its members in the order they were read, so this checks the
        // order of the sections as well as their names. A new section has to be added here in its
        // place.
        QCOMPARE(keys, (QStringList{"meta", "config", "state", "statistics", "peers", "blocklist",
                                    "policies", "resolved_names", "connection_history",
                                    "recent_connections", "events", "activity", "router",
                                    "peer_locations"}));
        // The statistics as the filtered table shows them; every record all the same.
        QCOMPARE(snapshot.at("statistics").at("visible"), json::value("1"));
        QCOMPARE(snapshot.at("statistics").at("listeners"), json::value("0"));
        QCOMPARE(snapshot.at("recent_connections").as_array().size(), std::size_t(2));
    }

    // Closing while an export is written waits for it: the snapshot is whole
    // once closing is over, and no temporary file is left beside it.
    void closing_finishes_a_running_export() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        // Records that the export writes and closing does not: the export
        // takes far longer than writing the store.
        for (int i = 0; i < 100'000; ++i) {
            ConnectionRecord record;
            record.proto = "tcp";
            record.local_ip = "192.168.1.20";
            // Every record is a distinct connection: ports run from 20000 to 59999, then the
            // address moves on. For i = 85000 the port is 25000 and the address 198.51.100.2.
            record.local_port = 20000 + i % 40000;
            record.remote_ip = "198.51.100." + std::to_string(i / 40000);
            record.remote_port = 15365;
            record.state = "ESTAB";
            record.observed_at = "2024-05-01T10:00:01+00:00";
            AppAccess::put_record(window.app(), std::move(record));
        }
        const fs::path target = home.dir.path() / "exports" / "snapshot.json";
        const QString path = QString::fromStdString(target.string());
        window.ask_export_path = [&path] { return path; };

        QTest::mouseClick(button(window, "export_button"), Qt::LeftButton);
        // Proves that the export is still running when closing begins. Waiting here would let it
        // finish and leave nothing to test.
        QVERIFY(!button(window, "export_button")->isEnabled());
        window.on_close();

        // Checked without a wait, since on_close must not return before the file is in place.
        QVERIFY(fs::exists(target));
        QCOMPARE(load_json(target, {}).at("recent_connections").as_array().size(),
                 std::size_t(100'000));
        for (const auto& entry : fs::directory_iterator(target.parent_path())) {
            QCOMPARE(entry.path().filename().string(), std::string("snapshot.json"));
        }
    }

    // The dialog opens in the data directory's exports folder, made again
    // when the user has removed it, with a name stamped with the local time.
    void export_dialog_offers_a_stamped_name_in_the_exports_folder_data() {
        QTest::addColumn<bool>("folder_removed");
        QTest::newRow("exports folder present") << false;
        QTest::newRow("exports folder removed") << true;
    }
    void export_dialog_offers_a_stamped_name_in_the_exports_folder() {
        QFETCH(bool, folder_removed);
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        const QString exports = QFile::decodeName(home.paths.export_dir.c_str());
        if (folder_removed) {
            fs::remove_all(home.paths.export_dir);
        }
        // Single digits are padded with zeros: 1 May 2024, 9:05:07 becomes 20240501_090507.
        QCOMPARE(window.suggested_export_path(
                     QDateTime(QDate(2024, 5, 1), QTime(9, 5, 7), Qt::LocalTime)),
                 exports + QStringLiteral("/ondrel_experimental_20240501_090507.json"));
        QVERIFY(fs::is_directory(home.paths.export_dir));

        // The call above has just made the folder again, so it is removed once more to test the
        // button's own path to the dialog.
        if (folder_removed) {
            fs::remove_all(home.paths.export_dir);
        }
        QString seen;
        QString directory;
        when_shown<QFileDialog>([&](QFileDialog* dialog) {
            // Only the file name is taken here; the folder is kept apart in directory and compared
            // exactly.
            seen = dialog->windowTitle() + '|' + dialog->defaultSuffix() + '|' +
                   dialog->nameFilters().join(';') + '|' + QString::number(dialog->acceptMode()) +
                   '|' + QFileInfo(dialog->selectedFiles().value(0)).fileName();
            directory = dialog->directory().absolutePath();
            dialog->reject();
        });
        QTest::mouseClick(button(window, "export_button"), Qt::LeftButton);
        // The real dialog stamps the current time, so only the shape of the name can be checked:
        // eight digits, an underscore, six digits.
        const QRegularExpression expected(
            QStringLiteral("^Export JSON Snapshot\\|json\\|JSON files \\(\\*\\.json\\)\\|%1\\|"
                           "ondrel_experimental_\\d{8}_\\d{6}\\.json$")
                .arg(QFileDialog::AcceptSave));
        QVERIFY2(expected.match(seen).hasMatch(), qPrintable(seen));
        QCOMPARE(directory, exports);
        QVERIFY(fs::is_directory(home.paths.export_dir));
        // A rejected dialog adds nothing, which leaves the entry from start-up alone in the log.
        QCOMPARE(log_messages(window), QStringList{"Loaded existing JSON state"});
    }
};

QTEST_MAIN(TestNameAndExport)
#include "name_and_export.moc"
