// The peer table and the peer details windows of the real window, over a
// peers file written by hand.

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <boost/json.hpp>

#include <string>

#include "support/window_support.hpp"
#include "ui/models/peer_table_model.hpp"
#include "ui/widgets/peer_panel.hpp"
#include "ui/widgets/presence_strip.hpp"
#include "ui/widgets/time_range_box.hpp"
#include "ui/windows/peer_details_window.hpp"

using namespace ondrel;
using namespace ondrel::testing;
namespace json = boost::json;

namespace {

// Builds a full entry in the shape of the peers file. The action follows `blocked`, so the two
// agree: true gives "block", false gives "observe". Blocked state, hits and last seen are what the
// table's own order rests on, so they are arguments; a test that needs another field changed
// overwrites it in the returned object.
json::object peer(const char* ip, bool blocked, int hits, const char* last_seen) {
    return json::object{{"ip", ip},
                        {"first_seen", "2024-05-01T09:00:00+00:00"},
                        {"last_seen", last_seen},
                        {"states", json::array{"ESTAB"}},
                        {"local_ports", json::array{15365}},
                        {"remote_ports", json::array{44112, 27105}},
                        {"processes", json::array{"java"}},
                        {"classifications", json::array{"i2p_peer"}},
                        {"hit_count", hits},
                        {"reconnect_count", 1},
                        {"action", blocked ? "block" : "observe"},
                        {"blocked", blocked},
                        {"resolved_name", ""},
                        {"notes", ""}};
}

// Has to run before the OndrelApp over the same home is constructed, since the tests expect the
// entries in the table as soon as the window exists. The keys of `peers` are what
// open_peer_details looks up; the "ip" field inside an entry is what the table shows.
void write_peers(const Home& home, const json::object& peers) {
    save_json(home.paths.peers_path, peers);
}

// Texts of one column in the model's present row order, so a single comparison checks both which
// peers pass the filter and how they are sorted.
QStringList peer_column(const MainWindow& window, int column) {
    return column_texts(peer_model(window), column);
}

}  // namespace

// Each test builds its own Home, OndrelApp and MainWindow, so no peers, filter or sort order carry
// over to the next. They are declared in that order because locals are destroyed in reverse: the
// window goes before the application it refers to.
class TestPeerViews : public QObject {
    Q_OBJECT

  private slots:
    // The table's own order has three keys: blocked peers first, then more hits, then the later
    // last_seen. The entries are chosen so that each key decides at least one place.
    void peer_table_order_and_cells() {
        Home home;
        json::object peers;
        peers["198.51.100.1"] = peer("198.51.100.1", false, 100, "2024-05-01T10:00:00+00:00");
        peers["198.51.100.2"] = peer("198.51.100.2", false, 5, "2024-05-01T10:00:01+00:00");
        peers["198.51.100.3"] = peer("198.51.100.3", false, 5, "2024-05-01T10:00:02+00:00");
        // One hit and the oldest last_seen would put this peer behind .1, .2, .3 and .5, so only
        // its blocked flag can bring it to the top.
        peers["198.51.100.4"] = peer("198.51.100.4", true, 1, "2024-05-01T08:00:00+00:00");
        // Equal in all three keys to .2: keeps the document's order after it.
        peers["198.51.100.5"] = peer("198.51.100.5", false, 5, "2024-05-01T10:00:01+00:00");
        // operator[] adds the new key with a null value, which emplace_object replaces with an
        // empty object. The reference holds only while no further key is added to `peers`, because
        // growing the object may move its values; the lines after it touch only a key that exists.
        json::object& sparse = peers["198.51.100.6"].emplace_object();
        sparse["ip"] = "198.51.100.6";
        sparse["processes"] = json::array{"java", "unknown", "i2prouter"};
        peers["198.51.100.1"].as_object()["bytes_in"] = 1'500;
        peers["198.51.100.1"].as_object()["bytes_out"] = 500;
        write_peers(home, peers);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);

        // Traced: .4 is blocked; .1 has 100 hits; .3, .2 and .5 have 5 each, where .3 was seen one
        // second later than the other two; .6 has no count and ends up last.
        QCOMPARE(peer_column(window, 0),
                 (QStringList{"198.51.100.4", "198.51.100.1", "198.51.100.3", "198.51.100.2",
                              "198.51.100.5", "198.51.100.6"}));
        // The whole log is compared, so loading the entry with missing fields must not add a
        // message of its own.
        QCOMPARE(log_messages(window), QStringList{"Loaded existing JSON state"});
        // Without blocked, action and counts: the defaults.
        QStringList sparse_cells;
        // Row 5 is the sparse peer. Running up to columnCount() takes in columns the view hides,
        // and a column added to the model makes the comparison fail until its default is listed
        // here.
        for (int column = 0; column < peer_model(window)->columnCount(); ++column) {
            sparse_cells << cell(peer_model(window), 5, column);
        }
        // The processes cell stops after two names, so "i2prouter" is left out here, while the
        // details window lists all of them.
        QCOMPARE(sparse_cells, (QStringList{"198.51.100.6", "", "0", "0", "java, unknown",
                                            "observe", "False", "", "\u2014", "\u2014", ""}));
        QCOMPARE(cell(peer_model(window), 0, 6), QStringLiteral("True"));
        // TRAFFIC: both directions together; hidden until chosen from the heading menu.
        const int traffic = static_cast<int>(PeerColumn::traffic);
        // Row 1 is .1 with 1500 bytes in and 500 out: 2000 together, where one direction alone
        // would read differently. The model gives the text even though the view hides the column.
        QCOMPARE(cell(peer_model(window), 1, traffic), QStringLiteral("2.0 kB"));
        QVERIFY(peer_table(window)->horizontalHeader()->isSectionHidden(traffic));
    }

    // Filter text and sort order belong to the one window and last from step to step, so each
    // check depends on the clicks and texts before it. A step moved or removed changes what the
    // later ones start from.
    void peer_table_filters_and_sorts_by_its_headings() {
        Home home;
        json::object peers;
        // The hit counts 9, 10, 100 and 2 sort differently as text (10, 100, 2, 9) and as numbers
        // (2, 9, 10, 100), which is what the HITS checks rely on.
        peers["198.51.100.9"] = peer("198.51.100.9", false, 9, "2024-05-01T10:00:00+00:00");
        peers["198.51.100.10"] = peer("198.51.100.10", true, 10, "2024-05-01T10:00:00+00:00");
        peers["203.0.113.7"] = peer("203.0.113.7", false, 100, "2024-05-01T10:00:00+00:00");
        peers["203.0.113.7"].as_object()["notes"] = "Seen AFTER the upgrade";
        // The name in mixed case stands third, past the two the cell shows. The filter "i2prouter"
        // finds it only by searching the entry's full list and ignoring case.
        peers["203.0.113.7"].as_object()["processes"] = json::array{"java", "x", "I2PRouter"};
        peers["192.0.2.5"] = peer("192.0.2.5", false, 2, "2024-05-01T10:00:00+00:00");
        peers["192.0.2.5"].as_object()["resolved_name"] = "Relay.Example";
        write_peers(home, peers);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The blocked peer leads with its 10 hits; the others follow by hits, 100, 9 and 2. All
        // last_seen values are equal and decide nothing.
        const QStringList default_order{"198.51.100.10", "203.0.113.7", "198.51.100.9",
                                        "192.0.2.5"};
        QCOMPARE(peer_column(window, 0), default_order);

        // Matched in lower case over address, name, every process, action and notes.
        auto* entry = child<QLineEdit>(window, "peer_filter_entry");
        // The blanks around the first text have to be trimmed, as no field contains them. "block"
        // finds the one peer whose action is block, and a text without a match empties the table
        // rather than leaving it unfiltered.
        const std::pair<const char*, QStringList> filters[] = {
            {"  198.51  ", {"198.51.100.10", "198.51.100.9"}},
            {"relay.EXAMPLE", {"192.0.2.5"}},
            {"i2prouter", {"203.0.113.7"}},  // beyond the two processes the cell shows
            {"after the", {"203.0.113.7"}},
            {"block", {"198.51.100.10"}},
            {"nothing like it", {}},
        };
        for (const auto& [text, expected] : filters) {
            entry->setText(QString::fromLatin1(text));
            QCOMPARE(peer_column(window, 0), expected);
        }
        // All four peers have to be back before the sort checks, which compare the complete
        // column.
        entry->clear();

        // HITS by value both ways: 100 after 10 and 9, not between them.
        click_heading(peer_table(window), 2);
        QCOMPARE(peer_column(window, 2), (QStringList{"2", "9", "10", "100"}));
        // A second click on the same heading turns the order round: the first sorts upwards, this
        // one downwards.
        click_heading(peer_table(window), 2);
        QCOMPARE(peer_column(window, 2), (QStringList{"100", "10", "9", "2"}));
        // The order holds through a rebuild, as after a scan, and under a filter.
        peer_panel(window)->refresh();
        QCOMPARE(peer_column(window, 2), (QStringList{"100", "10", "9", "2"}));
        entry->setText(QStringLiteral("198.51"));
        QCOMPARE(peer_column(window, 2), (QStringList{"10", "9"}));
        // Addresses by their numeric value: .9 before .10.
        click_heading(peer_table(window), 0);
        QCOMPARE(peer_column(window, 0), (QStringList{"198.51.100.9", "198.51.100.10"}));
        QVERIFY(peer_table(window)->horizontalHeader()->isSortIndicatorShown());
        // The third click on a heading goes back to the table's own order.
        click_heading(peer_table(window), 0);
        // The heading was already clicked once above, under the filter, so this click is the third
        // and takes the sort away together with its indicator.
        click_heading(peer_table(window), 0);
        QVERIFY(!peer_table(window)->horizontalHeader()->isSortIndicatorShown());
        entry->clear();
        QCOMPARE(peer_column(window, 0), default_order);
        // Puts both a filter and a sort in place, so that the Clear button has two things to undo.
        // With the sort left on, .9 would stand before .10 and the last comparison would fail.
        entry->setText(QStringLiteral("198.51"));
        click_heading(peer_table(window), 0);

        QTest::mouseClick(button(window, "peer_clear_button"), Qt::LeftButton);
        QCOMPARE(entry->text(), QString());
        QCOMPARE(peer_column(window, 0), default_order);
    }

    // Only a hand-edited file holds these; the views show what they can.
    void peers_of_the_wrong_kind_do_not_break_the_views() {
        Home home;
        // The temporary from json::parse lives until the end of the whole statement, so the object
        // taken from it stays valid for the duration of the call.
        write_peers(home, json::parse(R"({
            "a": 5,
            "b": {"ip": 7, "blocked": "yes", "hit_count": "12", "last_seen": null,
                  "processes": [1, "java", {"x": 1}], "local_ports": "none"}
        })")
                              .as_object());
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        // "a" is a number and no object, so it gets no row; "b" is an object and gets one, however
        // wrong its fields are.
        QCOMPARE(peer_model(window)->rowCount(), 1);
        QCOMPARE(cell(peer_model(window), 0, 0), QStringLiteral("7"));
        QCOMPARE(cell(peer_model(window), 0, 2), QStringLiteral("12"));
        // The number becomes text, the string stays, and the object {"x": 1} is dropped. In the
        // same way "yes" does not count as true, so the blocked cell below reads False.
        QCOMPARE(cell(peer_model(window), 0, 4), QStringLiteral("1, java"));
        QCOMPARE(cell(peer_model(window), 0, 6), QStringLiteral("False"));

        // Attached before the first call that may show a message. The full list is compared at the
        // end, so opening "b" must give no message and opening "a" exactly one. Both are looked up
        // by their key in the file: "b", not the "7" its address cell shows.
        Messages messages;
        messages.attach(window);
        QVERIFY(window.open_peer_details("b"));
        QVERIFY(!window.open_peer_details("a"));
        QCOMPARE(messages.texts(), QStringList{"No peer history is available."});

        // Here the document itself is an array where an object belongs. The window still opens,
        // with an empty table.
        Home listed;
        save_json(listed.paths.peers_path, json::array{1, 2});
        OndrelApp other_app(listed.paths, own_system());
        MainWindow other(other_app);
        QCOMPARE(peer_model(other)->rowCount(), 0);
    }

    void details_window_shows_the_whole_peer() {
        Home home;
        json::object peers;
        json::object entry = peer("198.51.100.7", true, 3, "2024-05-01T10:00:00+00:00");
        entry["processes"] = json::array{"java", "unknown", "i2prouter"};
        entry["resolved_name"] = "<b>peer</b>.example";
        entry["notes"] = "first line\nsecond";
        // Stores a copy of `entry`, so the fields have to be changed before this line; a later
        // change would not reach the file.
        peers["198.51.100.7"] = entry;
        write_peers(home, peers);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);

        PeerDetailsWindow* details = window.open_peer_details("198.51.100.7");
        QVERIFY(details);
        QCOMPARE(details->windowTitle(), QStringLiteral("Peer Details: 198.51.100.7"));
        QCOMPARE(details->size(), QSize(760, 650));
        // The window has a parent and still stands on its own as a top-level window. Through the
        // parent Qt deletes it with the main window at the latest, and findChildren on the main
        // window finds it.
        QVERIFY(details->isWindow());
        QCOMPARE(details->parentWidget(), &window);
        QStringList captions;
        QStringList values;
        // Goes over hidden rows too, which is why the two byte rows appear in the lists below,
        // with empty values.
        for (int row = 0; row < PeerDetailsWindow::ROW_COUNT; ++row) {
            captions << details->caption_label(row)->text();
            values << details->value_text(row);
        }
        QCOMPARE(captions,
                 (QStringList{"IP:", "Resolved Name:", "First Seen:", "Last Seen:", "Hit Count:",
                              "Reconnect Count:", "Action:", "Blocked:", "Country:", "Network:",
                              "Bytes In:", "Bytes Out:", "Router:", "Processes:", "States:",
                              "Classifications:", "Local Ports:", "Remote Ports:"}));
        // A documentation address is in no location database.
        QCOMPARE(values,
                 (QStringList{"198.51.100.7", "<b>peer</b>.example", "2024-05-01T09:00:00+00:00",
                              "2024-05-01T10:00:00+00:00", "3", "1", "block", "True", "\u2014",
                              "\u2014", "", "", "\u2014", "java, unknown, i2prouter", "ESTAB",
                              "i2p_peer", "15365", "44112, 27105"}));
        // Without counted traffic, its two rows are not shown.
        QVERIFY(details->caption_label(PeerDetailsWindow::BYTES_IN_ROW)->isHidden());
        QVERIFY(details->value_label(PeerDetailsWindow::BYTES_OUT_ROW)->isHidden());
        // A name from the network is never read as markup.
        QCOMPARE(details->value_label(1)->textFormat(), Qt::PlainText);
        QCOMPARE(details->notes_area()->toPlainText(), QStringLiteral("first line\nsecond"));
        QCOMPARE(details->notes_area()->wordWrapMode(), QTextOption::WordWrap);
        // No history entry for the peer: its strip says so.
        QCOMPARE(child<QLabel>(*details, "presence_summary")->text(),
                 QStringLiteral("not connected"));

        // `details` would dangle once the window is deleted, whereas a QPointer turns null by
        // itself. The deletion may come only when events are handled, so QTRY_VERIFY keeps running
        // the event loop until it happens or time runs out.
        QPointer<PeerDetailsWindow> closing = details;
        QTest::mouseClick(details->close_button(), Qt::LeftButton);
        QTRY_VERIFY(closing.isNull());
    }

    void notes_are_saved_without_trailing_white_space() {
        Home home;
        json::object peers;
        peers["198.51.100.7"] = peer("198.51.100.7", false, 3, "2024-05-01T10:00:00+00:00");
        write_peers(home, peers);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);

        PeerDetailsWindow* first = window.open_peer_details("198.51.100.7");
        PeerDetailsWindow* second = window.open_peer_details("198.51.100.7");
        // A second press raises the open window, with the notes being written.
        QVERIFY(first && first == second);
        first->notes_area()->setPlainText("  keep\n\ninner  \t\n \n");
        QTest::mouseClick(first->save_button(), Qt::LeftButton);
        // The newest message is first in the log, ahead of the one from loading the file.
        QCOMPARE(log_messages(window).first(), QStringLiteral("Saved notes for 198.51.100.7"));
        // Reads the document afresh on every call and returns a copy of the string. The lambda
        // hides the helper of the same name, so the helper needs its full name here.
        const auto stored = [&] {
            return ondrel::testing::stored(home.paths, ondrel::testing::Document::peers)
                .at("198.51.100.7")
                .at("notes")
                .as_string();
        };
        // Everything after "inner" goes: blanks, tab, line breaks and the line holding a single
        // blank. The two leading blanks and the empty line in the middle stay.
        QCOMPARE(stored(), "  keep\n\ninner");

        // A later save replaces the notes.
        first->notes_area()->setPlainText("other");
        QTest::mouseClick(first->save_button(), Qt::LeftButton);
        QCOMPARE(stored(), "other");
    }

    // What the application changes reaches the table one peer at a time,
    // through the filter, and the selection stays with its peer.
    void peer_table_follows_changed_peers() {
        Home home;
        json::object peers;
        peers["198.51.100.1"] = peer("198.51.100.1", false, 9, "2024-05-01T10:00:00+00:00");
        peers["198.51.100.2"] = peer("198.51.100.2", false, 5, "2024-05-01T10:00:00+00:00");
        peers["198.51.100.3"] = peer("198.51.100.3", false, 1, "2024-05-01T10:00:00+00:00");
        write_peers(home, peers);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        auto* panel = window.findChild<PeerPanel*>();
        // Saves through the application, past any details window, then has the panel take the
        // change over, so the model can be compared right after the call.
        auto notes = [&](const char* ip, const char* text) {
            window.app().save_notes(ip, text);
            panel->apply_changes();
        };
        // Gives the address of the selected peer and not its row number, since rows shift when
        // others come and go. Empty when nothing is selected.
        auto selected = [&] {
            const QModelIndexList rows = peer_table(window)->selectionModel()->selectedRows();
            return rows.isEmpty() ? QString() : cell(peer_model(window), rows.first().row(), 0);
        };

        child<QLineEdit>(window, "peer_filter_entry")->setText(QStringLiteral("Keep"));
        QCOMPARE(peer_model(window)->rowCount(), 0);
        notes("198.51.100.3", "keep");
        notes("198.51.100.2", "keep");
        // .3 got its notes first, yet .2 stands above it with 5 hits against 1: a peer that enters
        // the filter is put in its sorted place, not at the end.
        QCOMPARE(peer_column(window, 0), (QStringList{"198.51.100.2", "198.51.100.3"}));
        select_row(peer_table(window), 1);

        // With 9 hits .1 enters at the top and pushes the selected .3 from row 1 to row 2. A
        // selection tied to the row number would now be on .2.
        notes("198.51.100.1", "keep");
        QCOMPARE(peer_column(window, 0),
                 (QStringList{"198.51.100.1", "198.51.100.2", "198.51.100.3"}));
        QCOMPARE(selected(), QStringLiteral("198.51.100.3"));

        // Empty notes no longer match the filter, so the selected row goes away. The selection
        // ends with it and does not pass to a neighbour.
        notes("198.51.100.3", "");
        QCOMPARE(peer_column(window, 0), (QStringList{"198.51.100.1", "198.51.100.2"}));
        QCOMPARE(selected(), QString());
    }

    void opening_details_from_the_tables() {
        Home home;
        json::object peers;
        peers["198.51.100.7"] = peer("198.51.100.7", false, 3, "2024-05-01T10:00:00+00:00");
        write_peers(home, peers);
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        Messages messages;
        messages.attach(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Nothing selected: the button says so, a double click on the empty
        // peer table does nothing.
        QTest::mouseClick(button(window, "peer_details_button"), Qt::LeftButton);
        QCOMPARE(messages.texts(), QStringList{"Select a connection first."});
        QCOMPARE(messages.shown.front().first, QMessageBox::Information);

        // Takes the peer from the clicked row, so it works although no connection is selected.
        double_click_row(peer_table(window), 0);
        const auto details_windows = [&] { return window.findChildren<PeerDetailsWindow*>(); };
        QCOMPARE(details_windows().size(), 1);
        QCOMPARE(details_windows().front()->ip(), QStringLiteral("198.51.100.7"));

        // A connection whose peer has no entry.
        auto record = std::make_shared<ConnectionRecord>();
        record->proto = "tcp";
        record->remote_ip = "203.0.113.9";
        record->state = "ESTAB";
        // Puts the record straight into the application without a scan; apply_filter then rebuilds
        // the connection table, which gives the double click below a row 0 to hit.
        AppAccess::put_record(window.app(), *record);
        connection_panel(window)->apply_filter();
        double_click_row(conn_table(window), 0);
        QCOMPARE(messages.texts().last(), QStringLiteral("No peer history is available."));
        // Still the one window from before: a peer without an entry gives the message and opens
        // nothing.
        QCOMPARE(details_windows().size(), 1);
    }
};

// The Q_OBJECT class is declared in a source file and not in a header, so the moc output has to be
// included after it; without that the class has no meta object to link against.
QTEST_MAIN(TestPeerViews)
#include "peer_views.moc"
