// Which rows of the connection table are live: those the last scan did not
// list are drawn in the theme's muted colour, and "Live only" shows the last
// scan's rows alone, whether it is ticked before the scans, after them or
// kept from an earlier run. Real scans of a fake `ss` whose table changes.

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QTest>

#include <boost/json.hpp>

#include <memory>

#include "support/window_support.hpp"
#include "ui/theme/themes.hpp"

using namespace ondrel;
using namespace ondrel::testing;
namespace json = boost::json;

namespace {

constexpr int REMOTE = 2;

// The first scan lists A, B and C; the second A and D, so B and C are gone.
constexpr char FIRST_SCAN[] =
    "tcp ESTAB 0 0 192.168.1.20:15365 198.51.100.7:44112 users:((\"java\",pid=2412,fd=201))\n"
    "tcp ESTAB 0 0 192.168.1.20:15366 198.51.100.8:44113 users:((\"java\",pid=2412,fd=202))\n"
    "tcp ESTAB 0 0 192.168.1.20:15367 198.51.100.9:44114 users:((\"java\",pid=2412,fd=203))\n";
constexpr char SECOND_SCAN[] =
    "tcp ESTAB 0 0 192.168.1.20:15365 198.51.100.7:44112 users:((\"java\",pid=2412,fd=201))\n"
    "tcp ESTAB 0 0 192.168.1.20:15368 198.51.100.10:44115 users:((\"java\",pid=2412,fd=204))\n";
const QString A = "198.51.100.7:44112";
const QString B = "198.51.100.8:44113";
const QString C = "198.51.100.9:44114";
const QString D = "198.51.100.10:44115";

struct Window : TestWindow {
    std::filesystem::path table = home.dir.path() / "ss-table";

    explicit Window(const json::object& config) {
        home.write_config(config);
        commands.add_script("ss", "cat '" + table.string() + "'\n");
        open();
    }

    // One scan of `ss_table`; `listed` is how many rows it lists.
    void scan(const char* ss_table, int listed) {
        write_file(table, ss_table);
        window->start_scan_now();
        QTRY_COMPARE(window->status_text(),
                     QStringLiteral("Last scan complete: %1 matching connection(s)").arg(listed));
    }

    QStringList remotes() const {
        QStringList shown = column_texts(conn_model(*window), REMOTE);
        shown.sort();
        return shown;
    }
    bool muted(const QString& remote) const {
        const ConnectionTableModel* model = conn_model(*window);
        const int row = row_with(model, REMOTE, remote);
        const QVariant colour = model->data(model->index(row, 0), Qt::ForegroundRole);
        const QString theme = QString::fromStdString(home.config().at("theme").as_string().c_str());
        return colour.isValid() &&
               colour.value<QBrush>().color() == QColor(palette_for(theme).muted);
    }
};

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

}  // namespace

class TestLiveRows : public QObject {
    Q_OBJECT

  private slots:
    void rows_the_last_scan_did_not_list_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("live_only");  // "", "kept", "before", "after"
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("visible");
        const QStringList all = sorted({A, B, C, D});
        const QStringList live = sorted({A, D});
        QTest::newRow("all rows, dark") << "dark"
                                        << "" << all << "4";
        QTest::newRow("all rows, light") << "light"
                                         << "" << all << "4";
        QTest::newRow("live only kept from the last run") << "dark"
                                                          << "kept" << live << "2";
        QTest::newRow("live only ticked before the scans") << "light"
                                                           << "before" << live << "2";
        QTest::newRow("live only ticked after the scans") << "dark"
                                                          << "after" << live << "2";
    }
    void rows_the_last_scan_did_not_list() {
        QFETCH(QString, theme);
        QFETCH(QString, live_only);
        QFETCH(QStringList, shown);
        QFETCH(QString, visible);
        json::object config{{"theme", theme.toStdString()}};
        if (live_only == "kept") {
            config["live_only"] = true;
        }
        Window w(config);
        QCheckBox* box = check(*w.window, "live_only_check");
        QCOMPARE(box->isChecked(), live_only == "kept");
        if (live_only == "before") {
            box->click();
        }
        w.scan(FIRST_SCAN, 3);
        w.scan(SECOND_SCAN, 2);
        if (live_only == "after") {
            box->click();
        }

        QTRY_COMPARE(w.remotes(), shown);
        QCOMPARE(statistic_texts(*w.window).first(), visible);
        for (const QString& remote : shown) {
            QCOMPARE(w.muted(remote), remote == B || remote == C);
        }
        QCOMPARE(w.home.config().contains("live_only"), !live_only.isEmpty());
        if (!live_only.isEmpty()) {
            QCOMPARE(w.home.config().at("live_only"), json::value(true));
        }

        // A row listed again is live again, and shown again under "Live only".
        w.scan(FIRST_SCAN, 3);
        QTRY_COMPARE(w.remotes(), live_only.isEmpty() ? sorted({A, B, C, D}) : sorted({A, B, C}));
        QVERIFY(!w.muted(B));
        if (live_only.isEmpty()) {
            QVERIFY(w.muted(D));
        }

        // Unticking shows every row again, and is kept; so does "Clear".
        if (!live_only.isEmpty()) {
            box->click();
            QTRY_COMPARE(w.remotes(), sorted({A, B, C, D}));
            QCOMPARE(w.home.config().at("live_only"), json::value(false));
            box->click();
            QTRY_COMPARE(w.remotes(), sorted({A, B, C}));
            QTest::mouseClick(button(*w.window, "clear_button"), Qt::LeftButton);
            QVERIFY(!box->isChecked());
            QTRY_COMPARE(w.remotes(), sorted({A, B, C, D}));
            QCOMPARE(w.home.config().at("live_only"), json::value(false));
        }
    }

  private:
    ScopedHome home_;
};

QTEST_MAIN(TestLiveRows)
#include "live_rows.moc"
