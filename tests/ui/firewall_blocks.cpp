// "Firewall blocks" in the window: its check box and first confirmation, and,
// run as root in a network namespace the test process makes for itself, what
// the Blocklist window, the peer details and the event log say of the table.

#include <QCheckBox>
#include <QTableView>
#include <QTest>

#include <sched.h>
#include <unistd.h>

#include <boost/json.hpp>

#include "os/command.hpp"
#include "support/window_support.hpp"
#include "ui/windows/policy_list_window.hpp"

using namespace ondrel;
using namespace ondrel::testing;
namespace json = boost::json;

namespace {

QStringList rows_of(const PolicyListWindow* list) {
    QStringList rows;
    const QAbstractItemModel* model = list->table()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column) {
            cells << cell(model, row, column);
        }
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows;
}

// A window over a blocklist that holds a peer and a loopback address.
struct Blocking : TestWindow {
    Blocking() {
        std::filesystem::create_directories(home.paths.blocklist_path.parent_path());
        save_json(home.paths.blocklist_path,
                  json::object{{"ips", json::array{"127.0.0.1", "198.51.100.7"}}});
        // A connection of the blocked peer, so that it is a stored peer.
        commands.add_printing("ss",
                              "tcp ESTAB 0 0 192.0.2.20:15365 198.51.100.7:44112 "
                              "users:((\"java\",pid=2412,fd=201))\n");
        open();
    }
    QCheckBox* box() const { return check(*window, "firewall_blocks_check"); }
};

}  // namespace

class TestFirewallBlocks : public QObject {
    Q_OBJECT

  private slots:
    void first_turning_on_is_confirmed() {
        Blocking w;
        QVERIFY(!w.box()->isChecked());
        QVERIFY(w.box()->toolTip().contains(QStringLiteral("nft delete table inet ondrel")));
        w.messages.answer = false;
        w.box()->click();
        QCOMPARE(w.messages.questions, QStringList{MainWindow::FIREWALL_BLOCKS_TEXT +
                                                   QStringLiteral("\n\nTurn Firewall blocks on?")});
        QVERIFY(!w.box()->isChecked());
        QVERIFY(!w.app->firewall().on());
        // Declined, it is not the user's choice yet: nothing is stored.
        QVERIFY(!w.home.config().contains("firewall_blocks"));
    }

    void the_windows_show_what_the_firewall_holds() {
        if (::geteuid() != 0) {
            QSKIP("skipped: the firewall helper runs directly only as root");
        }
        // A network namespace of this process's own, which the helper
        // inherits: the machine's ruleset is never touched.
        if (::unshare(CLONE_NEWNET) != 0 || !which("nft")) {
            QSKIP("skipped: no network namespace or no nft on this machine");
        }
        Blocking w;
        w.box()->click();
        QVERIFY(w.box()->isChecked());
        w.app->firewall().wait_idle();
        QTRY_VERIFY(times_logged(*w.window,
                                 QStringLiteral("127.0.0.1 is not blocked at the firewall: it is "
                                                "a loopback address")) == 1);
        QCOMPARE(w.home.config().at("firewall_blocks"), json::value(true));

        w.scan_now();
        PeerDetailsWindow* details = w.window->open_peer_details(QStringLiteral("198.51.100.7"));
        QVERIFY(details != nullptr);
        QVERIFY2(details->value_text(PeerDetailsWindow::BLOCKED_ROW)
                     .startsWith(QStringLiteral("True (at the firewall since ")),
                 qPrintable(details->value_text(PeerDetailsWindow::BLOCKED_ROW)));
        const int row = row_with(peer_model(*w.window), 0, QStringLiteral("198.51.100.7"));
        const QModelIndex blocked = peer_model(*w.window)->index(row, 6);
        QCOMPARE(blocked.data().toString(), QStringLiteral("True"));
        QVERIFY(blocked.data(Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("True: at the firewall since ")));

        PolicyListWindow* blocklist = w.window->open_blocklist_window();
        const QStringList rows = rows_of(blocklist);
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0], QStringLiteral("127.0.0.1 | not at the firewall"));
        QVERIFY2(rows[1].startsWith(QStringLiteral("198.51.100.7 | at the firewall since ")),
                 qPrintable(rows[1]));
        blocklist->close();

        // Off: the table goes, and the window lists the blocklist alone again.
        w.box()->click();
        w.app->firewall().wait_idle();
        QCOMPARE(w.home.config().at("firewall_blocks"), json::value(false));
        QVERIFY(!run_command({"nft", "list", "table", "inet", "ondrel"}).succeeded());
        QCOMPARE(details->value_text(PeerDetailsWindow::BLOCKED_ROW), QStringLiteral("True"));
        QCOMPARE(rows_of(w.window->open_blocklist_window()),
                 (QStringList{"127.0.0.1", "198.51.100.7"}));
        // Chosen once, turning it on again asks nothing.
        w.box()->click();
        QCOMPARE(w.messages.questions.size(), 1);
        QVERIFY(w.box()->isChecked());
        w.app->firewall().wait_idle();
        QVERIFY(run_command({"nft", "list", "table", "inet", "ondrel"}).succeeded());
    }
};

QTEST_MAIN(TestFirewallBlocks)
#include "firewall_blocks.moc"
