// Acting on any peer: from the peer table, the context menus, the Policies and
// Blocklist windows and the details window, with several rows at once,
// through the real window and a fake `ss`.

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <boost/json.hpp>

#include <functional>
#include <memory>

#include "support/window_support.hpp"
#include "ui/widgets/peer_context_menu.hpp"
#include "ui/windows/peer_details_window.hpp"
#include "ui/windows/policy_list_window.hpp"

using namespace ondrel;
using namespace ondrel::testing;
namespace json = boost::json;

namespace {

// One connection of a peer met in an earlier run, and one of a new peer.
constexpr char SS_TABLE[] =
    "tcp ESTAB 0 0 192.168.1.20:15365 198.51.100.7:44112 users:((\"java\",pid=2412,fd=201))\n"
    "tcp ESTAB 0 0 192.168.1.20:41522 198.51.100.77:27105 users:((\"java\",pid=2412,fd=202))\n";
constexpr char BLOCKED[] = "203.0.113.9";
constexpr int REMOTE = 2;
constexpr int ACTION = 11;
constexpr int PEER_ACTION = 5;
constexpr int PEER_BLOCKED = 6;

json::object stored_peer(const char* ip) {
    return json::object{{"ip", ip},
                        {"first_seen", "2024-05-01T09:00:00+00:00"},
                        {"last_seen", "2024-05-01T10:00:00+00:00"},
                        {"states", json::array{"ESTAB"}},
                        {"local_ports", json::array{15365}},
                        {"remote_ports", json::array{4444}},
                        {"processes", json::array{"java"}},
                        {"classifications", json::array{"i2p_peer"}},
                        {"hit_count", 4},
                        {"reconnect_count", 0},
                        {"action", "block"},
                        {"blocked", true},
                        {"resolved_name", ""},
                        {"notes", ""}};
}

// A window over a store that holds a peer blocked in an earlier run, which is
// not connected now, after one scan of SS_TABLE.
struct Window : TestWindow {
    Window() {
        std::filesystem::create_directories(home.paths.data_dir);
        save_json(home.paths.peers_path, json::object{{BLOCKED, stored_peer(BLOCKED)}});
        save_json(home.paths.blocklist_path, json::object{{"ips", json::array{BLOCKED}}});
        commands.add_printing("ss", SS_TABLE);
        open();
        scan_now();
    }

    int connection_row(const QString& remote) const {
        return row_with(conn_model(*window), REMOTE, remote);
    }
    int peer_row(const QString& ip) const { return row_with(peer_model(*window), 0, ip); }
    QString peer_cell(const QString& ip, int column) const {
        return cell(peer_model(*window), peer_row(ip), column);
    }
    void choose_action(const QString& action) { action_combo(*window)->set_shown_text(action); }
    json::array blocklist() const {
        return stored(home.paths, Document::blocklist).at("ips").as_array();
    }
};

// Selects rows as Control-clicks would.
void add_to_selection(QTableView* view, int row) {
    view->selectionModel()->select(view->model()->index(row, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Opens the table's context menu over `row` and picks the entry `name`.
void pick_from_menu(QTableView* view, int row, const char* name) {
    const QPoint point = view->visualRect(view->model()->index(row, 0)).center();
    emit view->customContextMenuRequested(point);
    QMenu* menu = open_peer_context_menu(view);
    QVERIFY(menu);
    auto* entry = menu->findChild<QAction*>(QLatin1String(name));
    QVERIFY(entry);
    entry->trigger();
    menu->close();
}

}  // namespace

class TestPeerActions : public QObject {
    Q_OBJECT

  private slots:
    // The peer not connected this run is unblocked from every place the
    // user can reach it.
    void blocked_peer_without_connection_is_unblocked_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("peer table, Apply to Selected") << "peer table button";
        QTest::newRow("peer table, context menu") << "peer table menu";
        QTest::newRow("Blocklist window, Apply to Selected") << "blocklist button";
        QTest::newRow("Blocklist window, context menu") << "blocklist menu";
        QTest::newRow("details window drop-down") << "details";
    }
    void blocked_peer_without_connection_is_unblocked() {
        QFETCH(QString, way);
        Window w;
        QCOMPARE(w.connection_row(QString(BLOCKED) + ":4444"), -1);
        QCOMPARE(w.peer_cell(BLOCKED, PEER_BLOCKED), QStringLiteral("True"));
        PolicyListWindow* blocklist = w.window->open_blocklist_window();
        QCOMPARE(blocklist->table()->model()->rowCount(), 1);
        PeerDetailsWindow* details = w.window->open_peer_details(BLOCKED);
        QVERIFY(details);

        if (way.startsWith("peer table")) {
            select_row(peer_table(*w.window), w.peer_row(BLOCKED));
            // The drop-down follows the peer selected in the peer table.
            QCOMPARE(action_combo(*w.window)->shown_text(), QStringLiteral("block"));
            if (way.endsWith("button")) {
                w.choose_action("observe");
                QTest::mouseClick(button(*w.window, "apply_action_button"), Qt::LeftButton);
            } else {
                pick_from_menu(peer_table(*w.window), w.peer_row(BLOCKED), "menu_observe");
            }
        } else if (way.startsWith("blocklist")) {
            select_row(blocklist->table(), 0);
            if (way.endsWith("button")) {
                blocklist->action_choice()->set_shown_text("observe");
                QTest::mouseClick(blocklist->apply_button(), Qt::LeftButton);
            } else {
                pick_from_menu(blocklist->table(), 0, "menu_observe");
            }
        } else {
            emit details->action_choice()->choice_made("observe");
        }

        QVERIFY2(w.messages.shown.empty(), qPrintable(w.messages.texts().join('|')));
        QCOMPARE(w.blocklist(), json::array());
        QCOMPARE(log_messages(*w.window).first(),
                 QStringLiteral("Set 203.0.113.9 to action=observe"));
        QCOMPARE(w.peer_cell(BLOCKED, PEER_ACTION), QStringLiteral("observe"));
        QCOMPARE(w.peer_cell(BLOCKED, PEER_BLOCKED), QStringLiteral("False"));
        // The open windows follow: the blocklist is listed anew, the details
        // show the new action.
        QCOMPARE(blocklist->table()->model()->rowCount(), 0);
        QCOMPARE(details->value_text(PeerDetailsWindow::ACTION_ROW), QStringLiteral("observe"));
        QCOMPARE(details->value_text(PeerDetailsWindow::BLOCKED_ROW), QStringLiteral("False"));
        // No sighting is counted for a peer that was not seen.
        QCOMPARE(w.peer_cell(BLOCKED, 2), QStringLiteral("4"));
    }

    // The action row acts on the table last selected in.
    void buttons_follow_the_table_last_selected_in() {
        Window w;
        select_row(conn_table(*w.window), w.connection_row("198.51.100.7:44112"));
        select_row(peer_table(*w.window), w.peer_row(BLOCKED));
        QTest::mouseClick(button(*w.window, "peer_details_button"), Qt::LeftButton);
        QCOMPARE(w.window->findChildren<PeerDetailsWindow*>().size(), 1);
        QCOMPARE(w.window->findChildren<PeerDetailsWindow*>().first()->ip(), QString(BLOCKED));

        // Selecting in the connection table again makes it the one acted on.
        select_row(conn_table(*w.window), w.connection_row("198.51.100.77:27105"));
        w.choose_action("redirect");
        QTest::mouseClick(button(*w.window, "apply_action_button"), Qt::LeftButton);
        QCOMPARE(log_messages(*w.window).first(),
                 QStringLiteral("Set 198.51.100.77 to action=redirect"));
        QCOMPARE(w.peer_cell(BLOCKED, PEER_ACTION), QStringLiteral("block"));

        // A click on the peer table's row, still selected, turns to it again;
        // once its selection went away, the button says so.
        QTableView* peers = peer_table(*w.window);
        QTest::mouseClick(
            peers->viewport(), Qt::LeftButton, {},
            peers->visualRect(peers->model()->index(w.peer_row(BLOCKED), 0)).center());
        peers->clearSelection();
        QTest::mouseClick(button(*w.window, "apply_action_button"), Qt::LeftButton);
        QCOMPARE(w.messages.texts(), QStringList{"Select a peer first."});
    }

    // Several selected rows take one action together, in either table.
    void several_rows_take_one_action_data() {
        QTest::addColumn<bool>("peer_table");
        QTest::newRow("connection table") << false;
        QTest::newRow("peer table") << true;
    }
    void several_rows_take_one_action() {
        QFETCH(bool, peer_table);
        Window w;
        QTableView* view =
            peer_table ? ondrel::testing::peer_table(*w.window) : conn_table(*w.window);
        const int first =
            peer_table ? w.peer_row("198.51.100.7") : w.connection_row("198.51.100.7:44112");
        const int second =
            peer_table ? w.peer_row("198.51.100.77") : w.connection_row("198.51.100.77:27105");
        select_row(view, first);
        add_to_selection(view, second);
        pick_from_menu(view, second, "menu_block");

        QVERIFY(w.messages.shown.empty());
        QCOMPARE(w.blocklist(), (json::array{"198.51.100.7", "198.51.100.77", BLOCKED}));
        const QStringList log = log_messages(*w.window);
        QVERIFY(log.contains("Set 198.51.100.7 to action=block"));
        QVERIFY(log.contains("Set 198.51.100.77 to action=block"));
        for (const char* ip : {"198.51.100.7", "198.51.100.77"}) {
            QCOMPARE(w.peer_cell(ip, PEER_BLOCKED), QStringLiteral("True"));
        }
        // Connections take the action on their own records only when acted on.
        const QString shown = peer_table ? "observe" : "block";
        QCOMPARE(cell(conn_model(*w.window), w.connection_row("198.51.100.7:44112"), ACTION),
                 shown);
    }

    void menu_offers_details_name_and_address() {
        Window w;
        QTableView* view = conn_table(*w.window);
        const int row = w.connection_row("198.51.100.77:27105");
        emit view->customContextMenuRequested(
            view->visualRect(view->model()->index(row, 0)).center());
        QMenu* menu = open_peer_context_menu(view);
        QVERIFY(menu);
        QStringList entries;
        for (QAction* entry : menu->actions()) {
            if (!entry->isSeparator()) {
                entries << entry->text();
            }
        }
        QCOMPARE(entries, (QStringList{"Set to observe", "Set to redirect", "Set to block",
                                       "Peer Details", "Resolve Name", "Copy Address"}));
        // The right click selected the row under it.
        QCOMPARE(connection_panel(*w.window)->selected_records().size(), std::size_t{1});
        menu->close();

        pick_from_menu(view, row, "menu_copy");
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("198.51.100.77"));
        pick_from_menu(view, row, "menu_details");
        QCOMPARE(w.window->findChildren<PeerDetailsWindow*>().first()->ip(),
                 QStringLiteral("198.51.100.77"));
    }

  private:
    ScopedHome home_;
};

QTEST_MAIN(TestPeerActions)
#include "peer_actions.moc"
