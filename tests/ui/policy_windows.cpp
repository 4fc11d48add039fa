// Actions on the selected connection's peer, and the Policies and Blocklist
// windows, through the real window and a fake `ss`.

#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <boost/json.hpp>

#include <string>

#include "support/window_support.hpp"
#include "ui/models/connection_table_model.hpp"
#include "ui/models/peer_table_model.hpp"
#include "ui/widgets/choice_combo_box.hpp"
#include "ui/windows/policy_list_window.hpp"

using namespace ondrel;
using namespace ondrel::testing;
namespace json = boost::json;

namespace {

// Two connections of one peer and a listener.
constexpr char SS_TABLE[] =
    "tcp ESTAB 0 0 192.168.1.20:15365 198.51.100.7:44112 users:((\"java\",pid=2412,fd=201))\n"
    "tcp ESTAB 0 0 192.168.1.20:41522 198.51.100.7:27105 users:((\"java\",pid=2412,fd=202))\n"
    "tcp LISTEN 0 50 127.0.0.1:7657 0.0.0.0:* users:((\"java\",pid=2412,fd=140))\n";
// Remote cells of the two connections to the same peer. The port tells the rows apart, while an
// action is stored for the address and so concerns both.
const QString FIRST = "198.51.100.7:44112";
const QString SECOND = "198.51.100.7:27105";
// Column numbers in the connection table's model; they have to follow its column order.
constexpr int REMOTE = 2;
constexpr int ACTION = 11;

// A window after one completed scan of SS_TABLE.
struct Scanned : TestWindow {
    // The fake `ss` has to be in place before the scan runs it. After the constructor the table
    // holds the connections of SS_TABLE.
    Scanned() {
        commands.add_printing("ss", SS_TABLE);
        open();
        scan_now();
    }
    // Looks the row up by its text on each call, so a test does not depend on where the table's
    // order puts it.
    void select(const QString& remote) {
        select_row(conn_table(*window), row_with(conn_model(*window), REMOTE, remote));
    }
    // QComboBox sends activated only for a choice by the user, not for an index set in code, so
    // the signal is sent by hand. A failed QVERIFY leaves only this helper by default: the test is
    // marked as failed, but the caller goes on.
    void choose_action(const QString& action) {
        const int index = action_combo(*window)->findText(action);
        QVERIFY(index >= 0);
        emit action_combo(*window)->activated(index);
    }
    QString action_of(const QString& remote) const {
        return cell(conn_model(*window), row_with(conn_model(*window), REMOTE, remote), ACTION);
    }
    // Writes to the store directly, without the window's buttons, so tables and list windows
    // already open are not updated by it. The result of parse_action is dereferenced at once, so
    // `action` must be a word it knows.
    void set_stored_action(const char* ip, const char* action) {
        AppAccess::store(window->app())
            .write([&](ondrel::JSONStore& documents, ondrel::StoreIndexes&) {
                documents.set_action_for_peer(ip, *parse_action(action));
            })
            .run();
    }
    json::value blocklist_file() const {
        return ondrel::testing::stored(home.paths, ondrel::testing::Document::blocklist);
    }
};

QStringList rows_of(const PolicyListWindow* list) {
    QStringList rows;
    const QAbstractItemModel* model = list->table()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column) {
            cells << cell(model, row, column);
        }
        rows << cells.join(' ');
    }
    return rows;
}

QStringList headings_of(const PolicyListWindow* list) {
    QStringList headings;
    const QAbstractItemModel* model = list->table()->model();
    for (int column = 0; column < model->columnCount(); ++column) {
        headings << model->headerData(column, Qt::Horizontal).toString();
    }
    return headings;
}

// The one open list window of that title, or nullptr.
PolicyListWindow* list_window(MainWindow& window, const QString& title) {
    PolicyListWindow* found = nullptr;
    for (PolicyListWindow* open : window.findChildren<PolicyListWindow*>()) {
        if (open->windowTitle() == title) {
            // A second window with the same title also gives nullptr. A button that opened a
            // duplicate instead of raising the open window would therefore fail the check that
            // follows.
            if (found != nullptr) {
                return nullptr;
            }
            found = open;
        }
    }
    return found;
}

}  // namespace

class TestPolicyWindows : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this slot before the test of the same name and runs that test once for each
    // row. An empty "stored" means that nothing is written.
    void selection_presets_the_action_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing stored") << ""
                                        << "observe";
        QTest::newRow("redirect") << "redirect"
                                  << "redirect";
        QTest::newRow("blocked") << "block"
                                 << "block";
    }
    void selection_presets_the_action() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        Scanned scanned;
        // Moves the combo box away from "observe" first. Otherwise the row with nothing stored
        // would pass even if selecting a connection left the box untouched.
        scanned.choose_action("redirect");
        if (!stored.isEmpty()) {
            // Has to come before the selection, which is the moment the box takes over the stored
            // action. The temporary byte array lives until the call returns, so its pointer is
            // valid for that long.
            scanned.set_stored_action("198.51.100.7", stored.toLatin1().constData());
        }
        scanned.select(FIRST);
        QCOMPARE(action_combo(*scanned.window)->shown_text(), shown);
    }

    // Only a hand-edited policies file holds such an action.
    void unknown_stored_action_is_shown_and_refused() {
        Scanned scanned;
        // As a hand edit would leave it: in memory, and not through an operation.
        AppAccess::store(scanned.window->app())
            .write([](ondrel::JSONStore& documents, ondrel::StoreIndexes&) {
                // Replaces the whole peer_actions object, so this peer is the only one left with
                // an action. set_stored_action cannot be used for it, as "Drop" is no action that
                // could be parsed.
                documents.policies.as_object()["peer_actions"] =
                    json::object{{"198.51.100.7", "Drop"}};
            })
            .run();
        scanned.select(FIRST);
        QCOMPARE(action_combo(*scanned.window)->shown_text(), QStringLiteral("Drop"));
        // Taken before the click: an unchanged log afterwards shows that the refusal came without
        // an entry about a set action.
        const QStringList log_before = log_messages(*scanned.window);

        QTest::mouseClick(button(*scanned.window, "apply_action_button"), Qt::LeftButton);
        QCOMPARE(scanned.messages.texts(), QStringList{"Invalid action."});
        QCOMPARE(scanned.messages.shown.front().first, QMessageBox::Critical);
        QCOMPARE(log_messages(*scanned.window), log_before);
        QCOMPARE(scanned.action_of(FIRST), QStringLiteral("observe"));
    }

    // Applying an action stores it for the peer but updates only the selected connection row. The
    // other connection of the same peer shows "observe" until a scan builds the rows again from
    // the store.
    void block_changes_the_selected_row_until_the_next_scan() {
        Scanned scanned;
        scanned.select(FIRST);
        scanned.choose_action("block");
        QTest::mouseClick(button(*scanned.window, "apply_action_button"), Qt::LeftButton);

        QVERIFY(scanned.messages.shown.empty());
        QCOMPARE(log_messages(*scanned.window).first(),
                 QStringLiteral("Set 198.51.100.7 to action=block"));
        QCOMPARE(scanned.action_of(FIRST), QStringLiteral("block"));
        QCOMPARE(scanned.action_of(SECOND), QStringLiteral("observe"));
        // The peer table needs no scan: its action and blocked cells, columns 5 and 6, have
        // changed as soon as the click returns.
        const int peer = row_with(peer_model(*scanned.window), 0, "198.51.100.7");
        QCOMPARE(cell(peer_model(*scanned.window), peer, 5), QStringLiteral("block"));
        QCOMPARE(cell(peer_model(*scanned.window), peer, 6), QStringLiteral("True"));
        // The row stays selected, now with the peer's new action.
        const RecordPtr selected = connection_panel(*scanned.window)->selected_record();
        QVERIFY(selected);
        // The port is compared as well, because the address alone would also fit the second
        // connection.
        QCOMPARE(QString::fromStdString(selected->remote_ip.str()) + ":" +
                     QString::number(selected->remote_port),
                 FIRST);
        QCOMPARE(QString::fromStdString(selected->action.str()), QStringLiteral("block"));
        QCOMPARE(action_combo(*scanned.window)->shown_text(), QStringLiteral("block"));
        // Compares the whole list: the address is there exactly once, already before the next
        // scan.
        QCOMPARE(scanned.blocklist_file().at("ips"), json::value(json::array{"198.51.100.7"}));

        scanned.scan_now();
        QCOMPARE(scanned.action_of(SECOND), QStringLiteral("block"));
    }

    // A scan that lands between selecting a row and applying the action
    // keeps the row selected, so the action reaches the peer the user chose.
    void scan_between_selecting_and_applying_keeps_the_selection() {
        Scanned scanned;
        scanned.select(FIRST);
        scanned.choose_action("block");
        // Both the selected row and the chosen "block" have to outlast the scan. If the box were
        // preset again from the store, it would return to "observe" and the blocklist would stay
        // empty.
        scanned.scan_now();
        QTest::mouseClick(button(*scanned.window, "apply_action_button"), Qt::LeftButton);

        QVERIFY(scanned.messages.shown.empty());
        QCOMPARE(scanned.blocklist_file().at("ips"), json::value(json::array{"198.51.100.7"}));
        QCOMPARE(scanned.action_of(FIRST), QStringLiteral("block"));
    }

    void policies_and_blocklist_windows() {
        Scanned scanned;
        MainWindow& window = *scanned.window;
        // Opened while nothing is blocked, so it starts empty. The pointer is kept to show later
        // that the button raises this same window.
        QTest::mouseClick(button(window, "blocklist_button"), Qt::LeftButton);
        PolicyListWindow* empty_blocklist = list_window(window, "Blocklist");
        QVERIFY(empty_blocklist);
        QCOMPARE(rows_of(empty_blocklist), QStringList{});

        scanned.set_stored_action("198.51.100.3", "redirect");
        // Together with .3 this address tells text order from numeric order: as text .20 comes
        // first, by value .3 would.
        scanned.set_stored_action("198.51.100.20", "observe");
        scanned.set_stored_action("198.51.100.7", "redirect");
        // Blocking puts the address on the blocklist and leaves the stored action alone, so
        // Policies goes on listing "redirect" for it while the Blocklist window shows the address.
        scanned.set_stored_action("198.51.100.7", "block");

        QTest::mouseClick(button(window, "policies_button"), Qt::LeftButton);
        PolicyListWindow* policies = list_window(window, "Policies");
        QVERIFY(policies);
        QCOMPARE(policies->windowTitle(), QStringLiteral("Policies"));
        // 800x500, or narrower to fit the offscreen screen of 800 px with
        // the window's frame.
        const QSize frame = window.frameGeometry().size() - window.size();
        // boundedTo takes the smaller width and the smaller height separately. On a screen 800 px
        // wide, a frame taking 4 px of the width would give 796 and leave the height at 500 if
        // that fits.
        QCOMPARE(policies->size(),
                 QSize(800, 500).boundedTo(policies->screen()->availableGeometry().size() - frame));
        QCOMPARE(headings_of(policies), (QStringList{"IP", "ACTION"}));
        QCOMPARE(policies->table()->columnWidth(0), 250);
        // The theme's row height holds for rows that exist before the window shows.
        QCOMPARE(policies->table()->visualRect(policies->table()->model()->index(0, 0)).height(),
                 25);
        // Text order; a blocked address keeps its action from before.
        QCOMPARE(rows_of(policies), (QStringList{"198.51.100.20 observe", "198.51.100.3 redirect",
                                                 "198.51.100.7 redirect"}));

        QTest::mouseClick(button(window, "blocklist_button"), Qt::LeftButton);
        // The Blocklist window open since the start is raised, showing the
        // store as it is now.
        PolicyListWindow* blocklist = list_window(window, "Blocklist");
        QCOMPARE(blocklist, empty_blocklist);
        QCOMPARE(blocklist->size(), QSize(600, 450));
        QCOMPARE(headings_of(blocklist), QStringList{"BLOCKED IP"});
        // Only the blocked address is listed; those set to redirect and observe are not.
        QCOMPARE(rows_of(blocklist), QStringList{"198.51.100.7"});

        // Observe takes the peer off the blocklist; an open window shows it
        // once its button raises it.
        scanned.set_stored_action("198.51.100.7", "observe");
        QCOMPARE(rows_of(blocklist), QStringList{"198.51.100.7"});
        QTest::mouseClick(button(window, "policies_button"), Qt::LeftButton);
        QCOMPARE(list_window(window, "Policies"), policies);
        // The last row in text order is .7. Unlike block, observe does replace the stored action,
        // so "redirect" is gone.
        QCOMPARE(rows_of(policies).last(), QStringLiteral("198.51.100.7 observe"));
        QTest::mouseClick(button(window, "blocklist_button"), Qt::LeftButton);
        QCOMPARE(list_window(window, "Blocklist"), blocklist);
        QCOMPARE(rows_of(blocklist), QStringList{});
        QVERIFY(blocklist->isWindow());
        QCOMPARE(blocklist->parentWidget(), &window);
    }

  private:
    // A member and not a local of each test: one instance is made before the first Scanned and
    // outlives the last.
    ScopedHome home_;
};

QTEST_MAIN(TestPolicyWindows)
#include "policy_windows.moc"
