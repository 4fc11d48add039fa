// Where peers are, in the real window on the offscreen platform: the peer
// table's location columns and their heading menu, the peer details, the
// REMOTE tooltip and "Peers by country", over the tests' location database.

#include <QAction>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QHorizontalBarSeries>
#include <QMenu>
#include <QTest>

#include <boost/json.hpp>

#include "support/location_db.hpp"
#include "support/window_support.hpp"
#include "ui/windows/activity_window.hpp"

using namespace ondrel;
using namespace ondrel::testing;
namespace json = boost::json;

namespace {

// A home whose configuration names the test database, with three peers seen
// a minute ago: two in Germany, one in France.
struct LocatedHome : Home {
    // Everything has to be on disk before an OndrelApp is built on these paths: the database
    // first, then the configuration that names it, then the peers.
    LocatedHome() {
        write_location_database(dir.path() / "location.db");
        write_config(json::object{{"location_db", (dir.path() / "location.db").string()}});
        // Taken from the clock, so the peers are a minute old whenever the test runs. The cast is
        // there because the clock's own tick differs between platforms.
        const std::string recent =
            format_utc_iso(std::chrono::time_point_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now() - std::chrono::minutes(1)));
        json::object peers;
        // The French peer stands between the two German ones, so a country put on the wrong row
        // shows, and sorting by country has something to move.
        for (const char* ip : {"203.0.113.5", "2001:db8::1", "203.0.113.9"}) {
            peers[ip] = json::object{{"ip", ip}, {"last_seen", recent}};
        }
        save_json(paths.peers_path, peers);
    }
};

// Reads the model behind the table, so the texts come in the order and with the rows that sorting
// and filtering leave.
QStringList column(const MainWindow& window, PeerColumn which) {
    return column_texts(peer_model(window), static_cast<int>(which));
}

// A dash stands for a country not found yet, so this turns true once no row has one. It is also
// true of an empty table, so callers compare the rows as well.
bool located(const MainWindow& window) {
    return !column(window, PeerColumn::country).contains(QStringLiteral("\u2014"));
}

// Null when the menu has no entry of that name.
QAction* menu_action(QMenu* menu, const char* name) {
    return menu->findChild<QAction*>(QString::fromLatin1(name));
}

}  // namespace

class TestPeerLocations : public QObject {
    Q_OBJECT

  private slots:
    void columns_are_hidden_until_shown_and_the_choice_is_kept() {
        // Outlives the block below, so that the second app starts on the files the first one left.
        LocatedHome home;
        {
            OndrelApp app(home.paths, own_system());
            MainWindow window(app);
            QHeaderView* header = peer_table(window)->horizontalHeader();
            const int country = static_cast<int>(PeerColumn::country);
            const int network = static_cast<int>(PeerColumn::network);
            QVERIFY(header->isSectionHidden(country));
            QVERIFY(header->isSectionHidden(network));
            // Countries are filled in after the window is built, hence the wait, and even while
            // their columns are hidden.
            QTRY_VERIFY(located(window));
            QCOMPARE(column(window, PeerColumn::country),
                     (QStringList{"DE (Germany)", "FR (France)", "DE (Germany)"}));
            QCOMPARE(column(window, PeerColumn::network)[1],
                     QStringLiteral("AS64501 R\u00e9seaux d'Exemple SAS"));

            // Built without being popped up, so entries can be triggered directly; the test
            // deletes it when done.
            QMenu* menu = peer_panel(window)->build_heading_menu();
            QAction* show_country = menu_action(menu, "show_country");
            QVERIFY(show_country && show_country->isCheckable() && !show_country->isChecked());
            QCOMPARE(show_country->text(), QStringLiteral("COUNTRY"));
            show_country->trigger();
            QVERIFY(!header->isSectionHidden(country));
            QVERIFY(header->isSectionHidden(network));
            // Shown, the column is wide enough for its heading and a
            // country, however narrow the pane: the table scrolls to it.
            QVERIFY(header->sectionSize(country) >= header->sectionSizeHint(country));
            QVERIFY(header->sectionSize(country) >=
                    peer_table(window)->fontMetrics().horizontalAdvance("DE (Germany)"));
            // The columns together still fill the pane, with no empty strip at the right.
            QVERIFY(header->length() >= peer_table(window)->viewport()->width());
            delete menu;

            // Sorted by a click on its heading, as the others.
            peer_panel(window)->sort_by_column(country, true);
            // Passing true sorts downwards: FR comes before DE, and the two German peers keep
            // their order.
            QCOMPARE(column(window, PeerColumn::ip),
                     (QStringList{"2001:db8::1", "203.0.113.5", "203.0.113.9"}));
            // The filter finds the network's name.
            child<QLineEdit>(window, "peer_filter_entry")->setText(QStringLiteral("hetzner"));
            // The filter text is in lower case and the network column is still hidden, yet both
            // German peers are found, in the order the sort left.
            QCOMPARE(column(window, PeerColumn::ip), (QStringList{"203.0.113.5", "203.0.113.9"}));
            window.on_close();
        }
        // Read once the first window and app are gone. Only the column switched on is listed, not
        // the hidden network.
        QCOMPARE(home.config().at("shown_peer_columns"), json::parse(R"(["country"])"));

        // Stands for the next start of Ondrel: nothing but the files in `home` carries the choice
        // over.
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        QVERIFY(!peer_table(window)->horizontalHeader()->isSectionHidden(
            static_cast<int>(PeerColumn::country)));
        QVERIFY(peer_table(window)->horizontalHeader()->isSectionHidden(
            static_cast<int>(PeerColumn::network)));
    }

    void details_tooltip_and_chart_say_where_the_peer_is() {
        LocatedHome home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        // What follows reads each place once without waiting, so the countries have to be there
        // first.
        QTRY_VERIFY(located(window));

        PeerDetailsWindow* details = window.open_peer_details(QStringLiteral("203.0.113.5"));
        QVERIFY(details);
        QCOMPARE(details->caption_label(PeerDetailsWindow::COUNTRY_ROW)->text(),
                 QStringLiteral("Country:"));
        QCOMPARE(details->value_text(PeerDetailsWindow::COUNTRY_ROW),
                 QStringLiteral("DE (Germany)"));
        QCOMPARE(details->value_text(PeerDetailsWindow::NETWORK_ROW),
                 QStringLiteral("AS24940 Hetzner Online GmbH"));
        details->close();

        // A connection to the stored French peer, whose country is already known. Being IPv6, its
        // address is shown in brackets to keep its colons apart from the port's.
        ConnectionRecord record;
        record.proto = "tcp";
        record.local_ip = "192.168.1.20";
        record.local_port = 15365;
        record.remote_ip = "2001:db8::1";
        record.remote_port = 44112;
        record.state = "ESTAB";
        AppAccess::put_record(app, record);
        // The record went straight into the app, so the panel has to list its rows again before
        // row 0 can be read.
        connection_panel(window)->apply_filter();
        const QAbstractItemModel* connections = conn_table(window)->model();
        const int remote = 2;
        // The cell as it is, and the country under it.
        QCOMPARE(connections->data(connections->index(0, remote)).toString(),
                 QStringLiteral("[2001:db8::1]:44112"));
        QCOMPARE(connections->data(connections->index(0, remote), Qt::ToolTipRole).toString(),
                 QStringLiteral("[2001:db8::1]:44112\nCountry: FR (France)"));

        ActivityWindow* activity = window.open_activity_window();
        // The countries come with the most peers first; the chart below holds them the other way
        // round.
        const std::vector<CountryPeers> expected{{"DE", "Germany", 2}, {"FR", "France", 1}};
        QCOMPARE(activity->countries(), expected);
        QChart* chart = activity->countries_chart();
        QCOMPARE(chart->title(), QStringLiteral("Peers by country"));
        // value(0) gives null for a chart without series, which the next line catches; the cast
        // itself checks no type.
        auto* series = static_cast<QHorizontalBarSeries*>(chart->series().value(0));
        QVERIFY(series && series->isLabelsVisible());
        // From the bottom up: the most peers at the top.
        QCOMPARE(series->barSets().value(0)->at(0), 1.0);
        QCOMPARE(series->barSets().value(0)->at(1), 2.0);
        auto* axis = static_cast<QBarCategoryAxis*>(chart->axes(Qt::Vertical).value(0));
        // The labels are reversed along with the bars, since label and bar are matched by
        // position: FR with 1, DE with 2.
        QCOMPARE(axis->categories(), (QStringList{"FR (France)", "DE (Germany)"}));
        activity->close();
    }
};

QTEST_MAIN(TestPeerLocations)
#include "peer_locations.moc"
