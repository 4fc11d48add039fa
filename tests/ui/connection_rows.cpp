// The connection table's rules without a window: which records pass the
// filters, the filter lists, the newest-first order, the duration text and
// the column sort.

#include <QObject>
#include <QStringList>
#include <QTest>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/connection_filter.hpp"
#include "app/records_index.hpp"
#include "app/shown_connections.hpp"
#include "core/records.hpp"
#include "ui/models/connection_cells.hpp"
#include "ui/models/short_time.hpp"

using namespace ondrel;

namespace {

// The values of one record as plain literals. FIXTURES fills them by position, so a field added or
// moved here shifts the meaning of each row there. An empty pid and process stand for a socket
// whose owner is not known.
struct Fixture {
    const char* label;
    const char* proto;
    const char* local_ip;
    int local_port;
    const char* remote_ip;
    int remote_port;
    const char* state;
    std::optional<std::int64_t> pid;
    std::optional<std::string> process;
    const char* classification;
    const char* resolved_name;
};

// Four sockets that tell the filters apart: the pid 100 appears only as a pid
// in "console" but as part of an address in "peer" and "browser"; "udp" has
// no process, and no other field of any record says "unknown", "java" or "udp".
const Fixture FIXTURES[] = {
    {"console", "tcp", "127.0.0.1", 7657, "0.0.0.0", 0, "LISTEN", 100, "java", "i2p_console", ""},
    {"peer", "tcp", "192.168.1.5", 40000, "198.51.100.7", 12345, "ESTAB", 100, "java", "i2p_peer",
     ""},
    {"udp", "udp", "0.0.0.0", 12345, "*", 0, "UNCONN", std::nullopt, std::nullopt, "i2p_datagram",
     ""},
    {"browser", "tcp", "10.0.0.2", 5555, "198.51.100.7", 443, "ESTAB", 200, "ÜberMon", "web",
     "Peer.Example"},
};

// Gives a new record on each call, so a test may change its fields without touching another test's
// rows. The tests on order and sorting use this to vary one field of the first fixture.
std::shared_ptr<ConnectionRecord> make_record(const Fixture& fixture) {
    auto record = std::make_shared<ConnectionRecord>();
    record->proto = fixture.proto;
    record->local_ip = fixture.local_ip;
    record->local_port = fixture.local_port;
    record->remote_ip = fixture.remote_ip;
    record->remote_port = fixture.remote_port;
    record->state = fixture.state;
    record->pid = fixture.pid;
    record->process_name = fixture.process;
    record->classification = fixture.classification;
    record->resolved_name = fixture.resolved_name;
    // These three texts are the same in each record and contain none of the needles searched for
    // below, so they cannot decide which rows match.
    record->action = "observe";
    record->service_name = "svc";
    record->process_description = "desc";
    // A label field no filter reads, so that a test can name the record.
    record->note = fixture.label;
    return record;
}

// Puts the records in the order of FIXTURES. None has an observation time set here, so they tie
// and that order is what an unfiltered listing is expected to show.
RecordsIndex fixture_index() {
    RecordsIndex index;
    for (const Fixture& fixture : FIXTURES) {
        index.put(make_record(fixture));
    }
    return index;
}

// The rows a rebuild from the index shows with that filter, by their labels.
QStringList shown_labels(const RecordsIndex& index, ConnectionFilter filter = {}) {
    // The rows point at records which the index owns, so the index must outlive them. The labels
    // are copied out as text before the rows go away.
    ShownConnections shown;
    shown.rebuild(std::move(filter), index.all());
    QStringList names;
    for (const ShownConnections::Row& row : shown.rows()) {
        names << QString::fromStdString(row.record->note.str());
    }
    return names;
}

std::vector<ShownConnections::Row> rows_of(const std::vector<RecordPtr>& records) {
    std::vector<ShownConnections::Row> rows;
    for (const RecordPtr& record : records) {
        // A row is a bare pointer and its position, counted 0, 1, 2 as the list grows. The
        // caller's vector owns the records and must stay alive while the rows are in use.
        rows.push_back({record.get(), rows.size()});
    }
    return rows;
}

}  // namespace

// Most tests come in pairs: the function ending in _data lists named rows, and Qt runs its partner
// once for each of them. The filter tests go through a whole index, while the sort tests build
// bare rows and call the sort directly.
class ConnectionRowsTest : public QObject {
    Q_OBJECT

  private slots:
    // Stored UTC times in the short local form of the SEEN and LAST_SEEN
    // cells, in a zone two hours east of UTC, at 02:30 local time on 5 Jan.
    void short_times_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // 22:38:19.5 in UTC is 00:38:19 the next day in the zone, which is the current local day.
        // The time alone is shown, and the half second is dropped.
        QTest::newRow("today") << "2027-01-04T22:38:19.5+00:00"
                               << "00:38:19";
        // 21:10 becomes 23:10 and stays on the day before, so the date is added and the seconds
        // go.
        QTest::newRow("yesterday") << "2027-01-04T21:10:00+00:00"
                                   << "4 Jan 23:10";
        // Two hours later it is 01:00 on the first day of the current local year. The year must be
        // judged after the change of zone, or this would read as last year.
        QTest::newRow("new year locally, old in UTC") << "2026-12-31T23:00:00+00:00"
                                                      << "1 Jan 01:00";
        // One minute short of the local new year, at 23:59, so the year takes the place of the
        // time of day.
        QTest::newRow("last year") << "2026-12-31T21:59:00+00:00"
                                   << "31 Dec 2026";
        // Text that is no time is passed through as it stands rather than dropped or replaced.
        QTest::newRow("hand-edited text") << "yesterday"
                                          << "yesterday";
        QTest::newRow("none") << ""
                              << "";
    }
    void short_times() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        const QByteArray zone = qgetenv("TZ");
        // qgetenv() gives an empty value both for an unset variable and for one set to nothing, so
        // the difference is kept apart to restore the right one.
        const bool had_zone = qEnvironmentVariableIsSet("TZ");
        // In the POSIX form the sign counts hours west of UTC, so -2 means two hours east.
        qputenv("TZ", "XYZ-2");
        // Makes the C library read the variable again. Without it a zone taken up earlier could
        // stay in force.
        tzset();
        const std::time_t now = 1'799'109'000;  // 2027-01-05T00:30:00Z
        // The current time is passed in rather than read from the clock, so the rows mean the same
        // on whatever day the test runs.
        const std::string text = short_time_text(TimeText(stored.toStdString()), now);
        if (had_zone) {
            qputenv("TZ", zone);
        } else {
            qunsetenv("TZ");
        }
        tzset();
        // Compared after the zone is restored, because a failed QCOMPARE leaves the function at
        // once and would otherwise carry the changed zone into later tests.
        QCOMPARE(QString::fromStdString(text), shown);
    }

    void duration_text_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0s";
        QTest::newRow("59") << 59.0 << "59s";
        QTest::newRow("60") << 60.0 << "1m 00s";
        // Cut, not rounded: 61.9 seconds stay at one minute and one second.
        QTest::newRow("fraction dropped") << 61.9 << "1m 01s";
        QTest::newRow("3599") << 3599.0 << "59m 59s";
        QTest::newRow("3600") << 3600.0 << "1h 00m 00s";
        QTest::newRow("86399") << 86399.0 << "23h 59m 59s";
        // At one full day the form changes from hours, minutes and seconds to days, hours and
        // minutes.
        QTest::newRow("86400") << 86400.0 << "1d 00h 00m";
        // 11 days take 950'400 seconds, 13 hours of the rest 46'800 and 46 minutes 2'760. The 40
        // seconds left over are not shown.
        QTest::newRow("1000000") << 1000000.0 << "11d 13h 46m";
        QTest::newRow("days keep counting") << 8640000.0 << "100d 00h 00m";
        // A negative length, as clocks that disagree can produce, is shown as zero.
        QTest::newRow("negative") << -5.0 << "0s";
    }
    void duration_text() {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(human_duration(seconds)), text);
    }

    void filter_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("process");
        QTest::addColumn<QString>("classification");
        QTest::addColumn<QStringList>("expected");
        // These three entries stand for no choice: with one of them in place, that list filters
        // nothing.
        const QString states = "All States";
        const QString processes = "All Processes";
        const QString classes = "All Classes";
        QTest::newRow("no filter keeps index order")
            << "" << states << processes << classes
            << QStringList{"console", "peer", "udp", "browser"};
        // The process name of two records holds the needle once its blanks are cut and its letters
        // made small.
        QTest::newRow("needle trimmed and lower-cased")
            << "  JAVA " << states << processes << classes << QStringList{"console", "peer"};
        // The searched text is one string with the port after its address, so a needle can run
        // across both fields.
        QTest::newRow("address and port joined by a blank")
            << "127.0.0.1 7657" << states << processes << classes << QStringList{"console"};
        QTest::newRow("pid is not searched, addresses are")
            << "100" << states << processes << classes << QStringList{"peer", "browser"};
        QTest::newRow("protocol is not searched")
            << "udp" << states << processes << classes << QStringList{};
        // A missing process is searched under the same word that the process list offers for it.
        QTest::newRow("record without process found as unknown")
            << "unknown" << states << processes << classes << QStringList{"udp"};
        QTest::newRow("resolved name, any case")
            << "PEER.EXAMPLE" << states << processes << classes << QStringList{"browser"};
        // The needle is in small letters and the name has a capital, so the folding of case must
        // cover more than ASCII.
        QTest::newRow("letters beyond ASCII")
            << "übermon" << states << processes << classes << QStringList{"browser"};
        // The resolved name lies between the remote port and the process. When it is empty its two
        // separators meet, so the needle needs two blanks. The udp record has the same port number
        // but no such process after it.
        QTest::newRow("empty name leaves two blanks")
            << "12345  java" << states << processes << classes << QStringList{"peer"};
        QTest::newRow("state choice") << ""
                                      << "LISTEN" << processes << classes << QStringList{"console"};
        QTest::newRow("process choice unknown")
            << "" << states << "unknown" << classes << QStringList{"udp"};
        QTest::newRow("class choice")
            << "" << states << processes << "web" << QStringList{"browser"};
        // All conditions must hold at once: the needle and the state leave "peer" and "browser",
        // and the process then leaves "peer".
        QTest::newRow("choices and needle together") << "198.51"
                                                     << "ESTAB"
                                                     << "java" << classes << QStringList{"peer"};
        // Unlike the needle, a choice comes from a list of existing values, so case counts and a
        // small-lettered state matches nothing.
        QTest::newRow("choice is compared exactly")
            << ""
            << "estab" << processes << classes << QStringList{};
    }
    void filter() {
        QFETCH(QString, text);
        QFETCH(QString, state);
        QFETCH(QString, process);
        QFETCH(QString, classification);
        QFETCH(QStringList, expected);
        const RecordsIndex index = fixture_index();
        // The texts are handed over as typed, blanks and capitals included, so the trimming and
        // folding under test are not done here.
        const ConnectionFilter filter =
            make_filter(text.toStdString(), state.toStdString(), process.toStdString(),
                        classification.toStdString());
        QCOMPARE(shown_labels(index, filter), expected);
    }

    void filter_lists_are_sorted_by_character_code() {
        const FilterChoices values = fixture_index().choices();
        // Two of the fixtures share the state ESTAB, yet it is listed once.
        QCOMPARE(values.states, (std::vector<std::string>{"ESTAB", "LISTEN", "UNCONN"}));
        // Capitals before small letters, "unknown" for the record without process.
        QCOMPARE(values.processes, (std::vector<std::string>{"java", "unknown", "ÜberMon"}));
        QCOMPARE(values.classifications,
                 (std::vector<std::string>{"i2p_console", "i2p_datagram", "i2p_peer", "web"}));
    }

    void newest_observation_first() {
        RecordsIndex index;
        for (const char* observed : {"2024-01-01T00:00:01+00:00", "2024-01-01T00:00:03+00:00",
                                     "2024-01-01T00:00:01+00:00", "2024-01-01T00:00:02+00:00"}) {
            auto record = make_record(FIXTURES[0]);
            record->observed_at = observed;
            // The size is read before the record is put in, so the labels run from 1 to 4 in the
            // order of insertion.
            record->note = std::to_string(index.size() + 1);
            record->local_port = static_cast<std::int64_t>(index.size());  // a key of its own
            index.put(std::move(record));
        }
        // The seconds are 1, 3, 1 and 2, so the second record comes first and the fourth next. The
        // first and third tie and keep the order in which they were put in.
        QCOMPARE(shown_labels(index), (QStringList{"2", "4", "1", "3"}));
    }

    // The cells are the raw values given to the records, while the expected texts are what the
    // table displays for them, such as 61 seconds as "1m 01s".
    void sort_keys_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QStringList>("expected");
        // Compared as text, "10" would come before "9".
        QTest::newRow("numbers by value") << "reconnects" << false << QStringList{"10", "9", "-1"}
                                          << QStringList{"-1", "9", "10"};
        QTest::newRow("addresses by value, IPv4 before IPv6, text last")
            << "remote" << false
            << QStringList{"2001:db8::5",  "198.51.100.77", "*",   "198.51.100.20",
                           "198.51.100.7", "198.51.100.3",  "::1", "unknown"}
            // "*", any address, is the unspecified IPv6 address "::".
            << QStringList{
                   "198.51.100.3:0", "198.51.100.7:0",  "198.51.100.20:0", "198.51.100.77:0", "*:0",
                   "[::1]:0",        "[2001:db8::5]:0", "unknown:0"};
        // Sorted by the seconds behind the cells: as displayed text, "1h 00m 00s" would come
        // before "2s".
        QTest::newRow("durations by length")
            << "duration" << false << QStringList{"3600", "2", "61"}
            << QStringList{"2s", "1m 01s", "1h 00m 00s"};
        QTest::newRow("text ignores case")
            << "process" << false << QStringList{"b", "A", "c"} << QStringList{"A", "b", "c"};
        QTest::newRow("a text before its longer forms")
            << "process" << false << QStringList{"ab", "a", "abc"} << QStringList{"a", "ab", "abc"};
        // The two long texts differ in their last letter alone, so a comparison of just their
        // beginnings could not put them in order.
        QTest::newRow("long texts alike up to their last letter")
            << "process" << false
            << QStringList{"x", "ayyyyyyyyyyyyyyyyyyyyyyyyyyyyy2",
                           "ayyyyyyyyyyyyyyyyyyyyyyyyyyyyy1"}
            << QStringList{"ayyyyyyyyyyyyyyyyyyyyyyyyyyyyy1", "ayyyyyyyyyyyyyyyyyyyyyyyyyyyyy2",
                           "x"};
        // Both ends of the signed 64-bit range in one list: a comparison by subtraction would
        // overflow here, and one through double would lose digits.
        QTest::newRow("whole 64-bit range")
            << "reconnects" << false
            << QStringList{"9223372036854775807", "0", "-9223372036854775808", "-1"}
            << QStringList{"-9223372036854775808", "-1", "0", "9223372036854775807"};
        QTest::newRow("numbers before text ascending")
            << "pid" << false << QStringList{"", "20", "3"} << QStringList{"3", "20", ""};
        // Descending turns the whole order round, so the empty cell moves from last to first.
        QTest::newRow("numbers after text descending")
            << "pid" << true << QStringList{"20", "", "3"} << QStringList{"", "20", "3"};
        // Only a whole number, blanks and one sign allowed, that fits in 64
        // bits compares as a number.
        QTest::newRow("whole numbers among texts")
            << "process" << false
            << QStringList{"1.2.3.4:80", "--3", " -7 ", "42",
                           "+3",         "",    "1.5",  "99999999999999999999"}
            << QStringList{" -7 ", "+3",         "42",  "",
                           "--3",  "1.2.3.4:80", "1.5", "99999999999999999999"};
    }
    void sort_keys() {
        QFETCH(QString, column);
        QFETCH(bool, descending);
        QFETCH(QStringList, cells);
        QFETCH(QStringList, expected);
        const auto id = column.toStdString();
        std::size_t index = 0;
        // The loop ends at a match and has no other stop, so a data row must name a column id that
        // exists in the table.
        while (CONNECTION_COLUMNS[index].id != id) {
            ++index;
        }
        // The position in the table is taken as the enum's value, so the two must list the columns
        // in the same order.
        const auto sorted_column = static_cast<ConnectionColumn>(index);
        // One record per cell, with the cell's text put in the sorted column.
        std::vector<RecordPtr> rows;
        for (const QString& cell : cells) {
            auto record = make_record(FIXTURES[0]);
            const std::string text = cell.toStdString();
            // Five columns have a branch here. A data row for another column needs one too, or its
            // text would reach no field and the records would all be alike.
            if (sorted_column == ConnectionColumn::reconnects) {
                record->reconnect_count = std::stoll(text);
            } else if (sorted_column == ConnectionColumn::remote) {
                record->remote_ip = text;
                // With the port fixed at 0, the address alone decides the order. The expected
                // texts end in ":0" for this reason.
                record->remote_port = 0;
            } else if (sorted_column == ConnectionColumn::duration) {
                record->duration_seconds = std::stoll(text);
            } else if (sorted_column == ConnectionColumn::process) {
                record->process_name = text;
            } else if (sorted_column == ConnectionColumn::pid) {
                // An empty cell means no pid at all, not pid 0, which would sort among the
                // numbers.
                record->pid =
                    text.empty() ? std::nullopt : std::optional<std::int64_t>(std::stoll(text));
            }
            rows.push_back(record);
        }
        QStringList shown;
        // The sort yields positions in the list rather than moving the records, so each position
        // is looked up in the vector that owns them.
        for (std::size_t position : sorted_order(rows_of(rows), sorted_column, descending)) {
            std::string cell;
            // The text is appended, so each round starts from an empty string.
            append_connection_cell(cell, *rows[position], sorted_column);
            shown << QString::fromStdString(cell);
        }
        // Among the mixed texts, -7, +3 and 42 compare as numbers and lead. The rest go by
        // character: the empty text, "--3", then those starting with 1, and last the 20 digits,
        // which are too large for 64 bits.
        QCOMPARE(shown, expected);
    }

    // The state takes two values over four rows, so each key occurs twice and its pair shows
    // whether the sort is stable.
    void equal_keys_keep_their_order_both_ways() {
        std::vector<RecordPtr> rows;
        for (const char* state : {"ESTAB", "LISTEN", "ESTAB", "LISTEN"}) {
            auto record = make_record(FIXTURES[0]);
            record->state = state;
            rows.push_back(std::move(record));
        }
        using Order = std::vector<std::size_t>;
        QCOMPARE(sorted_order(rows_of(rows), ConnectionColumn::state, false), (Order{0, 2, 1, 3}));
        // Not the ascending result read backwards, which would be 3, 1, 2, 0: the groups change
        // places, but within each the earlier row stays first.
        QCOMPARE(sorted_order(rows_of(rows), ConnectionColumn::state, true), (Order{1, 3, 0, 2}));
    }
};

// Runs with a core application and no display, which is enough because the cells are tested as
// text and no widget is built.
QTEST_GUILESS_MAIN(ConnectionRowsTest)
#include "connection_rows.moc"
