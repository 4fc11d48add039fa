// The connection table of the real window: rows, cells, filters through the
// filter row, the six statistics and sorting by heading clicks.

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "support/window_support.hpp"
#include "ui/models/connection_cells.hpp"
#include "ui/models/connection_table_model.hpp"
#include "ui/widgets/choice_combo_box.hpp"

using namespace ondrel;
using namespace ondrel::testing;

namespace {

// A plain literal form of a ConnectionRecord, so that the table below can be written as constants.
// pid and process are optional because a socket may have no known owner; row D leaves both out,
// and also has an empty last_seen.
struct Row {
    const char* proto;
    const char* local_ip;
    int local_port;
    const char* remote_ip;
    int remote_port;
    const char* state;
    std::optional<std::int64_t> pid;
    std::optional<std::string> process;
    const char* classification;
    int reconnects;
    int duration;
    const char* observed_at;
    const char* last_seen;
};

// Index order A, B, C, D; newest first C, B, D, A (B and D observed together).
// Peers: 198.51.100.20, 198.51.100.3 and ::1 (C and D, whose remote sides are
// wildcards).
const Row ROWS[] = {
    {"tcp", "192.168.1.20", 40000, "198.51.100.20", 443, "ESTAB", 10, "java", "i2p_peer", 10, 2,
     "2024-05-01T10:00:01+00:00", "2024-05-01T10:00:01+00:00"},
    {"tcp", "192.168.1.20", 40001, "198.51.100.3", 80, "ESTAB", 11, "java", "unknown", 9, 3600,
     "2024-05-01T10:00:02+00:00", "2024-05-01T10:00:02+00:00"},
    {"tcp", "::1", 7657, "::", 0, "LISTEN", 10, "java", "i2p_console", 0, 60,
     "2024-05-01T10:00:03+00:00", "2024-05-01T10:00:03+00:00"},
    {"udp", "::1", 7657, "*", 0, "UNCONN", std::nullopt, std::nullopt, "java_network", 9, 0,
     "2024-05-01T10:00:02+00:00", ""},
};
// The rows are named by their text in the REMOTE column. An IPv6 address stands in brackets before
// the port, while "*" does not. The four texts must stay distinct, since the expected orders below
// tell rows apart by them alone.
const QString A = "198.51.100.20:443";
const QString B = "198.51.100.3:80";
const QString C = "[::]:0";
const QString D = "*:0";

// Looks the index up by id, so the tests survive a reordering of CONNECTION_COLUMNS. An id that is
// not there gives the number of columns, one past the last valid index, and no failure is raised
// here.
int column(std::string_view id) {
    const auto* found = std::find_if(std::begin(CONNECTION_COLUMNS), std::end(CONNECTION_COLUMNS),
                                     [id](const TableColumn& column) { return column.id == id; });
    return static_cast<int>(found - std::begin(CONNECTION_COLUMNS));
}

// Stores the four records in the order of ROWS and then rebuilds the filter choices and the rows.
// With reconnects left alone the sum is 10 + 9 + 0 + 9 = 28, the last statistic the tests expect
// without a filter.
void fill(MainWindow& window) {
    for (const Row& row : ROWS) {
        auto record = std::make_shared<ConnectionRecord>();
        record->proto = row.proto;
        record->local_ip = row.local_ip;
        record->local_port = row.local_port;
        record->remote_ip = row.remote_ip;
        record->remote_port = row.remote_port;
        record->state = row.state;
        record->pid = row.pid;
        record->process_name = row.process;
        record->classification = row.classification;
        record->reconnect_count = row.reconnects;
        record->duration_seconds = row.duration;
        record->observed_at = row.observed_at;
        record->last_seen = row.last_seen;
        record->action = "observe";
        record->service_name = "I2P";
        AppAccess::put_record(window.app(), *record);
    }
    // What the window does after a completed scan.
    connection_panel(window)->refresh_filter_values();
    connection_panel(window)->apply_filter();
}

// What a cycle brings: a new connection E, the newest, and A seen again
// without reconnects; the table follows the changes.
const QString E = "198.51.100.7:44112";
// Needs fill to have run first, because it looks A up by its key and dereferences the result. The
// key joins protocol, local side, remote side, pid and state.
void cycle(MainWindow& window) {
    // Works on a copy, so the stored record is not changed behind the table's back.
    auto record = std::make_shared<ConnectionRecord>(
        *window.app().record("tcp|192.168.1.20:40000|198.51.100.20:443|10|ESTAB"));
    // The reconnect count is no part of the key, so this put replaces A, and the table does not
    // gain a second A.
    record->reconnect_count = 0;
    AppAccess::put_record(window.app(), *record);
    // The same object now becomes E. The new address and port give it a new key, so it joins A
    // instead of replacing it; protocol, local side, pid and state remain those of A.
    record->remote_ip = "198.51.100.7";
    record->remote_port = 44112;
    record->reconnect_count = 5;
    // Six seconds after C, until now the newest, so E comes first when no sort is in force.
    record->observed_at = "2024-05-01T10:00:09+00:00";
    AppAccess::put_record(window.app(), *record);
    connection_panel(window)->apply_changes();
}

// More records than the window searches on its own thread; among them two of
// the address 198.51.17.24, on ports 15000 and 15001.
constexpr int LARGE_TABLE = 100'500;
// Every record gets its own key: i % 40000 sets the local port and i / 40000 the remote port, and
// the two together determine i. Without that, records would replace each other and the row count
// would fall short of LARGE_TABLE.
void fill_large(MainWindow& window) {
    for (int i = 0; i < LARGE_TABLE; ++i) {
        ConnectionRecord record;
        record.proto = "tcp";
        record.local_ip = "192.168.1.20";
        record.local_port = 20000 + i % 40000;
        record.remote_ip =
            "198.51." + std::to_string(i / 250 % 256) + "." + std::to_string(i % 250);
        record.remote_port = 15000 + i / 40000;
        record.state = i % 10 == 0 ? "LISTEN" : "ESTAB";
        record.observed_at = "2024-05-01T10:00:00+00:00";
        AppAccess::put_record(window.app(), std::move(record));
    }
    connection_panel(window)->apply_filter();
    // The rows come from a worker, so the count is polled for up to 30 seconds. The macro returns
    // from this helper alone when it fails; the calling test goes on with the failure recorded.
    QTRY_COMPARE_WITH_TIMEOUT(conn_model(window)->rowCount(), LARGE_TABLE, 30000);
}

// The REMOTE texts from top to bottom, which is how the tests compare both which rows are shown
// and their order.
QStringList remotes(const MainWindow& window) {
    return column_texts(conn_model(window), column("remote"));
}

// Picks an entry as a user would. QComboBox sends activated for a user's choice and not when code
// sets the index, so the signal is sent by hand. A text that is not in the list fails the test and
// returns before the signal is sent.
void choose(ChoiceComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    emit combo->activated(index);
}

}  // namespace

// Each test builds its own Home, app and window, so no rows, filter or sort carry over between
// tests or data rows. The order of the three matters: the window refers to the app and the app is
// built from the paths of Home, and locals are destroyed in reverse.
class TestConnectionTable : public QObject {
    Q_OBJECT

  private slots:
    void rows_cells_and_statistics() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        // Before any record the state filter already holds one entry, the one that stands for all
        // states.
        QCOMPARE(conn_model(window)->rowCount(), 0);
        QCOMPARE(state_combo(window)->count(), 1);
        fill(window);

        // C was observed at second 3, B and D at second 2, A at second 1. The tie between B and D
        // is settled by the order in which they were stored.
        QCOMPARE(remotes(window), (QStringList{C, B, D, A}));
        const QStringList headings = [&] {
            QStringList list;
            for (int i = 0; i < conn_model(window)->columnCount(); ++i) {
                list << conn_model(window)->headerData(i, Qt::Horizontal).toString();
            }
            return list;
        }();
        QCOMPARE(headings, (QStringList{"PROTO", "LOCAL", "REMOTE", "NAME", "STATE", "PID",
                                        "PROCESS", "SERVICE", "CLASS", "DURATION", "RECONNECTS",
                                        "ACTION", "SEEN", "IN", "OUT", "RATE", "RTT"}));
        // The socket without owner and without last sighting.
        QStringList cells;
        // Row 2 is D in the order just checked. Its missing pid and process give empty cells, and
        // its SEEN cell falls back on observed_at because last_seen is empty.
        for (int i = 0; i < conn_model(window)->columnCount(); ++i) {
            cells << cell(conn_model(window), 2, i);
        }
        QCOMPARE(cells,
                 (QStringList{"udp", "[::1]:7657", "*:0", "", "UNCONN", "", "", "I2P",
                              "java_network", "0s", "9", "observe", "1 May 2024", "", "", "", ""}));
        // The stored time whole, as the files keep it, in the tooltip.
        QCOMPARE(conn_model(window)
                     ->data(conn_model(window)->index(2, column("seen")), Qt::ToolTipRole)
                     .toString(),
                 QStringLiteral("2024-05-01T10:00:02+00:00"));
        // Four rows, two of them ESTAB, three peers, one listener, two for B and D in the fifth
        // card, and 28 reconnects in all.
        QCOMPARE(statistic_texts(window), (QStringList{"4", "2", "3", "1", "2", "28"}));

        // The entry for all states plus ESTAB, LISTEN and UNCONN; the two ESTAB records share one
        // entry.
        QCOMPARE(state_combo(window)->count(), 4);
        QCOMPARE(state_combo(window)->itemText(0), QStringLiteral("All States"));
        // D has no process name and is listed as "unknown", after the entry for all processes and
        // the single "java".
        QCOMPARE(process_combo(window)->findText("unknown"), 2);
    }

    void traffic_columns_show_counted_bytes_and_sort_by_number() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        // The window has to be on screen, because this test clicks headings and measures sections.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        fill(window);
        QHeaderView* header = conn_table(window)->horizontalHeader();
        // Records without traffic, as ss gives them: the columns stay hidden.
        for (const char* id : {"bytes_in", "bytes_out", "rate", "rtt"}) {
            QVERIFY(header->isSectionHidden(column(id)));
        }
        // A sort in force, which the new rows are placed in.
        click_heading(conn_table(window), column("remote"));

        // The values are chosen so that their order as text differs from their order as numbers.
        // The second has byte counts but no rate, the third a known rate of zero; the sort must
        // tell these two apart.
        const struct {
            const char* remote;
            std::uint64_t in;
            std::optional<TrafficRate> rate;
        } counted[] = {
            {"203.0.113.1", 1'200'000, TrafficRate{12'345, 3'000}},
            {"203.0.113.2", 999, std::nullopt},
            {"203.0.113.3", 5'000, TrafficRate{0, 0}},
        };
        for (const auto& c : counted) {
            // Each is a copy of A with another remote address, which is enough to give it a key of
            // its own.
            auto record = std::make_shared<ConnectionRecord>(
                *window.app().record("tcp|192.168.1.20:40000|198.51.100.20:443|10|ESTAB"));
            record->remote_ip = c.remote;
            // 10 bytes out and a round trip of 12,400, which the RTT column shows as "12 ms".
            record->traffic = SocketTraffic{c.in, 10, 12'400};
            record->rate = c.rate;
            AppAccess::put_record(window.app(), *record);
        }
        connection_panel(window)->apply_changes();
        // Lets events still in the queue run before the sections are measured.
        QCoreApplication::processEvents();
        // Shown, they take their room, also after the rows are rebuilt (a
        // reset, in which the header lays its sections out anew); the table
        // scrolls to what does not fit.
        for (int rebuild = 0; rebuild < 2; ++rebuild) {
            // The first pass checks the columns as apply_changes left them, the second after the
            // reset made by apply_filter at the end of the first.
            for (const char* id : {"bytes_in", "bytes_out", "rate", "rtt"}) {
                QVERIFY(!header->isSectionHidden(column(id)));
                // Being not hidden is not enough: a section could be shown with next to no width.
                QVERIFY2(header->sectionSize(column(id)) >= 16, id);
            }
            // The sections together fill the visible width or run past it, so showing four more
            // columns leaves no gap at the right.
            QVERIFY(header->length() >= conn_table(window)->viewport()->width());
            connection_panel(window)->apply_filter();
        }
        const QString first = QStringLiteral("203.0.113.1:443");
        const int row = static_cast<int>(remotes(window).indexOf(first));
        // indexOf gives -1 for a text that is not there, which must not reach cell as a row.
        QVERIFY(row >= 0);
        QCOMPARE(cell(conn_model(window), row, column("bytes_in")), QStringLiteral("1.2 MB"));
        QCOMPARE(cell(conn_model(window), row, column("bytes_out")), QStringLiteral("10 B"));
        QCOMPARE(cell(conn_model(window), row, column("rate")),
                 QStringLiteral("12.3 kB/s \u2193 3.0 kB/s \u2191"));
        QCOMPARE(cell(conn_model(window), row, column("rtt")), QStringLiteral("12 ms"));

        // By the number, not the text ("1.2 MB" < "5.0 kB" < "999 B"); the
        // sockets without traffic after them.
        click_heading(conn_table(window), column("bytes_in"));
        QCOMPARE(remotes(window).mid(0, 3),
                 (QStringList{"203.0.113.2:443", "203.0.113.3:443", "203.0.113.1:443"}));
        // Rows 0 to 2 hold the three counted sockets, rows 3 to 6 the four from fill. Row 4 is one
        // of those and shows an empty cell, not a zero.
        QCOMPARE(cell(conn_model(window), 4, column("bytes_in")), QString());
        click_heading(conn_table(window), column("rate"));
        // The rate of zero comes before 12,345 and 3,000. The socket without a rate does not count
        // as zero, or it would be among these first two.
        QCOMPARE(remotes(window).mid(0, 2), (QStringList{"203.0.113.3:443", "203.0.113.1:443"}));
    }

    // An empty typed, state, process or classification leaves that filter alone. The statistics
    // are those of the rows that pass, not of the whole table.
    void filters_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("process");
        QTest::addColumn<QString>("classification");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("statistics");
        // All four records have the service name "I2P", so the underscore matters: "i2p_" is found
        // only in the classes i2p_peer and i2p_console, those of A and C. Their reconnects add up
        // to 10 + 0.
        QTest::newRow("needle trimmed and lower-cased")
            << "  I2P_ "
            << ""
            << ""
            << "" << QStringList{C, A} << QStringList{"2", "1", "2", "1", "0", "10"};
        // C and D have the same local side, ::1 and 7657. Both count ::1 as their peer, so two
        // rows give one peer.
        QTest::newRow("address and port joined by a blank")
            << "::1 7657"
            << ""
            << ""
            << "" << QStringList{C, D} << QStringList{"2", "0", "1", "1", "1", "9"};
        QTest::newRow("listeners only")
            << ""
            << "LISTEN"
            << ""
            << "" << QStringList{C} << QStringList{"1", "0", "1", "1", "0", "0"};
        QTest::newRow("process unknown")
            << ""
            << ""
            << "unknown"
            << "" << QStringList{D} << QStringList{"1", "0", "1", "0", "1", "9"};
        // ESTAB alone would pass A and B; the class then leaves B, so both filters have to hold at
        // once.
        QTest::newRow("class and state")
            << ""
            << "ESTAB"
            << ""
            << "unknown" << QStringList{B} << QStringList{"1", "1", "1", "0", "1", "9"};
        QTest::newRow("nothing passes")
            << "no such text"
            << ""
            << ""
            << "" << QStringList{} << QStringList{"0", "0", "0", "0", "0", "0"};
    }
    void filters() {
        QFETCH(QString, typed);
        QFETCH(QString, state);
        QFETCH(QString, process);
        QFETCH(QString, classification);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, statistics);
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        fill(window);

        // The choices are made before the text is typed, so the typed text has to narrow the rows
        // together with filters already in force.
        if (!state.isEmpty()) {
            choose(state_combo(window), state);
        }
        if (!process.isEmpty()) {
            choose(process_combo(window), process);
        }
        if (!classification.isEmpty()) {
            choose(class_combo(window), classification);
        }
        // Typed key by key: every key release rebuilds.
        QTest::keyClicks(filter_entry(window), typed);
        QCOMPARE(remotes(window), rows);
        QCOMPARE(statistic_texts(window), statistics);

        // One click must undo all four filters, text and choices, and bring back the full rows and
        // statistics without any further key.
        QTest::mouseClick(button(window, "clear_button"), Qt::LeftButton);
        QCOMPARE(filter_entry(window)->text(), QString());
        QCOMPARE(state_combo(window)->shown_text(), QStringLiteral("All States"));
        QCOMPARE(process_combo(window)->shown_text(), QStringLiteral("All Processes"));
        QCOMPARE(class_combo(window)->shown_text(), QStringLiteral("All Classes"));
        QCOMPARE(remotes(window), (QStringList{C, B, D, A}));
        QCOMPARE(statistic_texts(window), (QStringList{"4", "2", "3", "1", "2", "28"}));
    }

    void every_key_release_rebuilds() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        fill(window);
        // Watching starts after fill, whose own rebuild would otherwise be counted.
        QSignalSpy resets(conn_model(window), &QAbstractItemModel::modelReset);
        // Neither key changes the text, yet each release causes one reset, hence two. The small
        // table is searched at once, so the count can be compared without waiting.
        QTest::keyClick(filter_entry(window), Qt::Key_Left);
        QTest::keyClick(filter_entry(window), Qt::Key_Shift);
        QCOMPARE(resets.count(), 2);

        // A key that changes the text rebuilds once, not again on its release.
        QTest::keyClick(filter_entry(window), Qt::Key_1);
        QCOMPARE(resets.count(), 3);
    }

    // The rows and the statistics follow the filter text however it changes,
    // without a key: set by a program or an assistive tool, pasted from the
    // clipboard, committed by an input method. Over 100,000 records the
    // search runs on a worker and the rows come when it is done.
    void filter_follows_text_changed_without_keys_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("large");
        QTest::newRow("set") << "set" << false;
        QTest::newRow("pasted") << "paste" << false;
        QTest::newRow("input method") << "input method" << false;
        QTest::newRow("set, searched on a worker") << "set" << true;
    }
    void filter_follows_text_changed_without_keys() {
        QFETCH(QString, way);
        QFETCH(bool, large);
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        // fill_large returns once its rows are shown, so the count taken next is the full one in
        // both cases: 4 or LARGE_TABLE.
        large ? fill_large(window) : fill(window);
        const int all_rows = conn_model(window)->rowCount();
        const QString needle =
            large ? QStringLiteral("198.51.17.24 150") : QStringLiteral("198.51.100.3");

        QLineEdit* entry = filter_entry(window);
        if (way == QLatin1String("set")) {
            // QLineEdit reports setText through textChanged and not through textEdited, so a
            // filter tied to textEdited would miss it.
            entry->setText(needle);
        } else if (way == QLatin1String("paste")) {
            QGuiApplication::clipboard()->setText(needle);
            entry->paste();
        } else {
            // The commit string goes into the field without a key press or release, as it does
            // when an input method finishes a word.
            QInputMethodEvent commit;
            commit.setCommitString(needle);
            QCoreApplication::sendEvent(entry, &commit);
        }
        // Makes sure the text has arrived, so that a wrong row count below points at the filter
        // and not at the way of entry.
        QCOMPARE(entry->text(), needle);

        const int rows = large ? 2 : 1;
        // The small table passes at the first look; the large one needs the wait, because its rows
        // come from the worker.
        QTRY_COMPARE_WITH_TIMEOUT(conn_model(window)->rowCount(), rows, 30000);
        QCOMPARE(statistic_texts(window).first(), QString::number(rows));
        // What the export writes is what the cards show.
        QCOMPARE(window.statistics().visible, rows);
        if (!large) {
            QCOMPARE(remotes(window), QStringList{B});
            QCOMPARE(statistic_texts(window), (QStringList{"1", "1", "1", "0", "1", "9"}));
        }

        // Clearing is again a change without a key, and it has to bring every row back.
        entry->clear();
        QTRY_COMPARE_WITH_TIMEOUT(conn_model(window)->rowCount(), all_rows, 30000);
        QCOMPARE(window.statistics().visible, all_rows);
    }

    // The steps are column ids to click, or the words "rebuild", "clear" and "cycle". Each case
    // starts from newest first: C, B, D, A.
    void heading_clicks_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("reconnects by value, ties in current order")
            << QStringList{"reconnects"} << QStringList{C, B, D, A};
        QTest::newRow("second click descending, ties still in order")
            << QStringList{"reconnects", "reconnects"} << QStringList{A, B, D, C};
        QTest::newRow("third click back to newest first")
            << QStringList{"reconnects", "reconnects", "reconnects"} << QStringList{C, B, D, A};
        // "*" is any address, "::": IPv6 after IPv4; equal keys newest first.
        QTest::newRow("remote by numeric address")
            << QStringList{"remote"} << QStringList{B, A, C, D};
        // The seconds are 0 for D, 2 for A, 60 for C and 3600 for B.
        QTest::newRow("duration by length") << QStringList{"duration"} << QStringList{D, A, C, B};
        // The two clicks give A, B, D, C. Sorting by state then keeps A before B within ESTAB, and
        // puts C (LISTEN) before D (UNCONN).
        QTest::newRow("state keeps the earlier sort among equals")
            << QStringList{"reconnects", "reconnects", "state"} << QStringList{A, B, C, D};
        // Reconnects had been descending, but clicked again after another column it starts
        // ascending. B and D tie at 9 and are ordered by state, ESTAB before UNCONN.
        QTest::newRow("another heading starts ascending, the earlier sort breaks ties")
            << QStringList{"reconnects", "reconnects", "state", "reconnects"}
            << QStringList{C, B, D, A};
        QTest::newRow("a rebuild keeps the sort")
            << QStringList{"reconnects", "reconnects", "rebuild"} << QStringList{A, B, D, C};
        // By number E with .7 belongs between B with .3 and A with .20.
        QTest::newRow("a cycle puts a new row in its sorted place")
            << QStringList{"remote", "cycle"} << QStringList{B, E, A, C, D};
        // The cycle sets A to 0 and brings E with 5, so the order is B 9, D 9, E 5, C 0, A 0. C
        // and A now tie, and the newer C comes first.
        QTest::newRow("a cycle moves a changed row to its sorted place")
            << QStringList{"reconnects", "reconnects", "cycle"} << QStringList{B, D, E, C, A};
        QTest::newRow("Clear returns to newest first")
            << QStringList{"remote", "clear"} << QStringList{C, B, D, A};
        QTest::newRow("newest first after a cycle without a sort")
            << QStringList{"cycle"} << QStringList{E, C, B, D, A};
    }
    void heading_clicks() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, rows);
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        // Headings are clicked with the mouse at their place in the header, so the window has to
        // be laid out and on screen.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        fill(window);
        for (const QString& step : steps) {
            if (step == QLatin1String("rebuild")) {
                connection_panel(window)->apply_filter();
            } else if (step == QLatin1String("clear")) {
                QTest::mouseClick(button(window, "clear_button"), Qt::LeftButton);
            } else if (step == QLatin1String("cycle")) {
                cycle(window);
            } else {
                click_heading(conn_table(window), column(step.toStdString()));
            }
        }
        QCOMPARE(remotes(window), rows);
        // The heading shows the sort of the column last clicked.
        QHeaderView* header = conn_table(window)->horizontalHeader();
        // The model lists its sort columns with the last clicked first, the earlier ones behind it
        // as tie breakers. An empty list means newest first, and then the header shows no
        // indicator.
        const bool sorted = conn_model(window)->shown().sort().size() > 0;
        QCOMPARE(header->isSortIndicatorShown(), sorted);
        if (sorted) {
            QCOMPARE(header->sortIndicatorSection(),
                     conn_model(window)->shown().sort().front().column);
        }
    }

    // The keys move the selection through the rows as through a list; a key
    // that moves between cells keeps the row selected.
    void keys_move_through_rows_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("row");
        // In a plain QTableView Home and End move within the row, to its first or last cell. Here
        // they have to reach the first and last of the four rows.
        QTest::newRow("home") << 2 << int(Qt::Key_Home) << 0;
        QTest::newRow("end") << 1 << int(Qt::Key_End) << 3;
        QTest::newRow("down") << 1 << int(Qt::Key_Down) << 2;
        QTest::newRow("up") << 1 << int(Qt::Key_Up) << 0;
        // Left and Right are expected to stay in row 1, with the whole row still selected.
        QTest::newRow("right") << 1 << int(Qt::Key_Right) << 1;
        QTest::newRow("left") << 1 << int(Qt::Key_Left) << 1;
    }
    void keys_move_through_rows() {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, row);
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        window.show();
        fill(window);
        QTableView* table = conn_table(window);
        table->setFocus();
        select_row(table, start);
        QTest::keyClick(table, static_cast<Qt::Key>(key));
        // selectedRows lists only rows selected in all their columns, so a key that selected a
        // single cell would give an empty list here.
        const QModelIndexList selected = table->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().row(), row);
        // The panel must agree with the view. The remote addresses of the four records differ, so
        // comparing them is enough to tell the records apart.
        QCOMPARE(connection_panel(window)->selected_record()->remote_ip,
                 conn_model(window)->record_at(row)->remote_ip);
    }

    void selection_follows_its_record_through_a_sort() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        fill(window);
        // A is the last row in newest first and moves to the second when sorted by remote address,
        // so a selection kept by row number would end up on another record.
        select_row(conn_table(window), row_with(conn_model(window), column("remote"), A));
        connection_panel(window)->sort_by_column(column("remote"), false);
        const RecordPtr selected = connection_panel(window)->selected_record();
        QVERIFY(selected);
        QCOMPARE(selected->remote_ip, std::string("198.51.100.20"));

        // A rebuild leaves nothing selected.
        connection_panel(window)->apply_filter();
        // Unlike a sort, a rebuild through apply_filter drops the selection, even though A is
        // still among the rows.
        QVERIFY(!connection_panel(window)->selected_record());
    }

    // Over 100,000 records the filter is matched on a worker: the field takes
    // every key, and the table ends up showing what the last text matches,
    // whatever an earlier, slower search would have shown.
    void large_tables_are_searched_on_a_worker() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        fill_large(window);

        // The first part alone already matches a great many addresses, and the typing goes on
        // without waiting for its rows. If a search for a shorter text replaced the later result,
        // the count would not settle at two.
        QTest::keyClicks(filter_entry(window), QStringLiteral("198.51.1"));
        QTest::keyClicks(filter_entry(window), QStringLiteral("7.24 150"));
        // Two records of the address 198.51.17.24, on ports 15000 and 15001.
        QTRY_COMPARE_WITH_TIMEOUT(conn_model(window)->rowCount(), 2, 30000);
        QCOMPARE(statistic_texts(window).first(), QStringLiteral("2"));
        for (int row = 0; row < 2; ++row) {
            QVERIFY(cell(conn_model(window), row, column("remote"))
                        .startsWith(QStringLiteral("198.51.17.24:")));
        }
    }

    // Over 100,000 rows a sort is built on a worker: the window goes on
    // answering, the rows come in the order of the last heading clicked (not
    // of a click whose rows were still on their way), and the selected record
    // stays selected.
    void large_tables_are_sorted_on_a_worker() {
        Home home;
        OndrelApp app(home.paths, own_system());
        MainWindow window(app);
        fill_large(window);
        QTableView* view = conn_table(window);
        ConnectionTableModel* model = conn_model(window);
        // The key is remembered because row 7 will hold another record once the rows are sorted.
        select_row(view, 7);
        const std::string selected_key = model->key_at(7);

        const int remote = column("remote");
        // Ascending and at once descending, with no wait between, so the second request arrives
        // while the first sort may still be under way.
        connection_panel(window)->sort_by_column(remote, false);
        connection_panel(window)->sort_by_column(remote, true);
        // The size is tested first, because front must not be called on the empty list that stands
        // until sorted rows arrive. Requiring descending keeps rows of the first request from
        // ending the wait.
        QTRY_VERIFY_WITH_TIMEOUT(
            model->shown().sort().size() == 1 && model->shown().sort().front().descending, 30000);

        QCOMPARE(model->rowCount(), LARGE_TABLE);
        // The third and fourth numbers of 198.51.x.y, as one number.
        const auto numeric = [](const QString& shown) {
            const QStringList parts = shown.section(':', 0, 0).split('.');
            return parts[2].toInt() * 1000 + parts[3].toInt();
        };
        int previous = numeric(cell(model, 0, remote));
        for (int row = 1; row < 500; ++row) {
            const QString shown = cell(model, row, remote);
            // Equal neighbours are allowed, since an address may occur twice with different ports.
            QVERIFY2(numeric(shown) <= previous, qPrintable(shown));
            previous = numeric(shown);
        }
        // The highest address the table holds: i = 63999 gives 255 and 249.
        QVERIFY(cell(model, 0, remote).startsWith(QStringLiteral("198.51.255.249:")));
        const QModelIndexList selected = view->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(model->key_at(selected.first().row()), selected_key);
        // The current index has to move along with the selection, because the arrow keys start
        // from it.
        QCOMPARE(view->currentIndex().row(), selected.first().row());
    }
};

// Provides main, which runs the private slots as tests and takes the rows for a test from the slot
// of the same name ending in _data. The moc file is included below because the class with Q_OBJECT
// is defined in this source file and not in a header.
QTEST_MAIN(TestConnectionTable)
#include "connection_table.moc"
