// The main window while its application loads the store on a worker, held at
// a chosen step: the controls that need the store wait for it, Start pressed
// meanwhile takes effect once it is loaded, closing writes nothing, and a
// store that cannot be loaded ends the program.

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <boost/json.hpp>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json_files.hpp"
#include "support/gated_system.hpp"
#include "support/test_support.hpp"
#include "support/window_support.hpp"
#include "ui/windows/main_window.hpp"

using ondrel::JSONStore;
using ondrel::LoadHooks;
using ondrel::MainWindow;
using namespace ondrel::testing;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Two sockets of one peer that pass the I2P filter.
constexpr char SS_TABLE[] =
    "tcp ESTAB 0 0 192.168.1.20:15365 198.51.100.7:44112 users:((\"java\",pid=2412,fd=201))\n"
    "tcp ESTAB 0 0 192.168.1.20:41522 198.51.100.7:27105 users:((\"java\",pid=2412,fd=202))\n";

// The size peers.json is padded to: the whole store is 2.6 MB and a little,
// which the status line rounds to 3.
constexpr std::size_t PEERS_FILE_BYTES = 2'600'000;
const QString LOADING_THREE_MB = QStringLiteral("Loading history: 0 of 3 MB");

// The load's step that ends peers.json: after the first step, one step per
// chunk the file is read in, then the file's end.
int peers_file_ended_step() {
    const std::size_t chunk = ondrel::StreamControl().chunk_size;
    return 1 + static_cast<int>((PEERS_FILE_BYTES + chunk - 1) / chunk) + 1;
}

// Three peers in a peers.json padded with blanks to PEERS_FILE_BYTES; the
// configuration on disk at its defaults, and a journal line after it that
// changed the theme, the interval, the filter and "Live only".
void write_store(const Home& home) {
    json::object peers;
    for (const char* ip : {"198.51.100.7", "198.51.100.8", "198.51.100.9"}) {
        peers[ip] = json::object{{"ip", ip},
                                 {"first_seen", "2026-12-01T10:00:00.000000+00:00"},
                                 {"last_seen", "2026-12-01T10:05:00.000000+00:00"},
                                 {"hit_count", 4}};
    }
    std::string peers_text = json::serialize(peers);
    peers_text.resize(PEERS_FILE_BYTES, ' ');
    write_file(home.paths.peers_path, peers_text);
    home.write_config(JSONStore::default_config());
    json::object changed = JSONStore::default_config();
    changed["theme"] = "light";
    changed["scan_interval_sec"] = 17;
    changed["only_i2p"] = false;
    changed["live_only"] = true;
    write_file(home.paths.data_dir / "journal.jsonl",
               json::serialize(json::object{{"config", changed}}) + "\n");
}

// The controls that need the store, by object name; the event log and Start
// do not.
const char* const STORE_CONTROLS[] = {
    "scan_button",        "export_button",       "policies_button",     "blocklist_button",
    "activity_button",    "theme_button",        "interval_spin",       "only_i2p_check",
    "auto_save_check",    "kill_blocked_check",  "router_aware_check",  "monitor_on_start_check",
    "filter_entry",       "live_only_check",     "connection_table",    "apply_action_button",
    "resolve_button",     "peer_filter_entry",   "peer_table",          "peer_details_button",
    "history_days_combo", "notifications_check", "close_to_tray_check",
};

QStringList enabled_store_controls(const MainWindow& window) {
    QStringList enabled;
    for (const char* name : STORE_CONTROLS) {
        if (child<QWidget>(window, name)->isEnabled()) {
            enabled << QLatin1String(name);
        }
    }
    return enabled;
}

QStringList all_store_controls() {
    QStringList names;
    for (const char* name : STORE_CONTROLS) {
        names << QLatin1String(name);
    }
    return names;
}

QProgressBar* progress_bar(const MainWindow& window) {
    return child<QProgressBar>(window, "load_progress");
}

}  // namespace

class TestLoading : public QObject {
    Q_OBJECT

    // The loader waits at its `step`-th step, once inside, until `go` opens
    // or the load is stopped.
    LoadHooks hold_at(int step) {
        auto steps = std::make_shared<std::atomic<int>>(0);
        return {[this, steps, step](std::stop_token stop) {
            if (++*steps == step) {
                inside_->open();
                go_->wait(stop);
            }
        }};
    }

    std::unique_ptr<Gate> inside_;
    std::unique_ptr<Gate> go_;
    std::unique_ptr<TempDir> home_guard_;
    std::unique_ptr<ScopedEnv> home_env_;

  private slots:
    void initTestCase() {
        // Nothing here should reach the user's own data directory.
        home_guard_ = std::make_unique<TempDir>();
        home_env_ = std::make_unique<ScopedEnv>("HOME", home_guard_->path().string());
    }
    void cleanupTestCase() {
        home_env_.reset();
        home_guard_.reset();
    }
    void init() {
        inside_ = std::make_unique<Gate>();
        go_ = std::make_unique<Gate>();
    }
    void cleanup() { go_->open(); }

    void controls_wait_for_the_store() {
        TestWindow test;
        test.commands.add_printing("ss", SS_TABLE);
        write_store(test.home);
        test.open_loading(hold_at(1));
        MainWindow& window = *test.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        inside_->wait();

        // Before the first file: config.json's settings, the size of the
        // whole store, and nothing that needs the store on offer.
        QTRY_COMPARE(window.status_text(), LOADING_THREE_MB);
        QVERIFY(progress_bar(window)->isVisible());
        QCOMPARE(progress_bar(window)->value(), 0);
        QCOMPARE(enabled_store_controls(window), QStringList());
        QVERIFY(button(window, "start_button")->isEnabled());
        QVERIFY(!button(window, "stop_button")->isEnabled());
        QVERIFY(log_table(window)->isEnabled());
        QCOMPARE(window.theme(), QStringLiteral("dark"));
        QCOMPARE(interval_spin(window)->text(), QStringLiteral("5"));
        QCOMPARE(peer_model(window)->rowCount(), 0);
        // A shortcut goes where the button cannot.
        QTest::keyClick(&window, Qt::Key_F5);
        QVERIFY(!test.app->scan_now_running());
        QCOMPARE(window.status_text(), LOADING_THREE_MB);

        go_->open();
        QTRY_COMPARE(window.status_text(), QStringLiteral("Idle"));
        QVERIFY(progress_bar(window)->isHidden());
        QCOMPARE(enabled_store_controls(window), all_store_controls());
        QVERIFY(log_messages(window).contains(QStringLiteral("Loaded existing JSON state")));
        QCOMPARE(peer_model(window)->rowCount(), 3);
        // The journal's settings, newer than config.json's.
        QCOMPARE(window.theme(), QStringLiteral("light"));
        QCOMPARE(interval_spin(window)->text(), QStringLiteral("17"));
        QVERIFY(!check(window, "only_i2p_check")->isChecked());
        QVERIFY(check(window, "live_only_check")->isChecked());
        // Ready, the store is written as at any start-up.
        QCOMPARE(test.home.config().at("theme").as_string(), "light");
        QTest::keyClick(&window, Qt::Key_F5);
        QCOMPARE(window.status_text(), QStringLiteral("Settings updated"));
    }

    // In whole MB, with the bar in the status line of a window at its
    // minimum size, where nothing overlaps or is cut.
    void progress_is_shown_in_whole_megabytes() {
        TestWindow test;
        write_store(test.home);
        // The step that ends peers.json, which holds nearly all of it.
        test.open_loading(hold_at(peers_file_ended_step()));
        MainWindow& window = *test.window;
        window.resize(window.minimumSize());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        inside_->wait();
        QTRY_COMPARE(window.status_text(), QStringLiteral("Loading history: 3 of 3 MB"));
        QVERIFY(progress_bar(window)->value() > 990);
        QVERIFY(progress_bar(window)->isVisible());
        QCOMPARE(layout_faults(&window), QStringList());
    }

    void start_pressed_while_loading_data() {
        QTest::addColumn<bool>("stopped");
        QTest::newRow("Start") << false;
        QTest::newRow("Start, then Stop") << true;
    }

    void start_pressed_while_loading() {
        QFETCH(bool, stopped);
        TestWindow test;
        test.commands.add_printing("ss", SS_TABLE);
        test.open_loading(hold_at(1));
        MainWindow& window = *test.window;
        inside_->wait();

        button(window, "start_button")->click();
        QCOMPARE(window.status_text(),
                 QStringLiteral("Monitoring starts once the history is loaded"));
        QVERIFY(log_messages(window).contains(
            QStringLiteral("Monitoring will start once the history is loaded")));
        QCOMPARE(window.monitor_state_text(), QStringLiteral("Starts once loaded"));
        QVERIFY(!button(window, "start_button")->isEnabled());
        QVERIFY(button(window, "stop_button")->isEnabled());
        if (stopped) {
            button(window, "stop_button")->click();
            QCOMPARE(window.monitor_state_text(), QStringLiteral("Idle"));
            QVERIFY(button(window, "start_button")->isEnabled());
        }
        QVERIFY(!test.app->monitor_running());

        go_->open();
        if (stopped) {
            QTRY_VERIFY(
                log_messages(window).contains(QStringLiteral("Loaded existing JSON state")));
            QVERIFY(!test.app->monitor_running());
            QCOMPARE(window.monitor_state_text(), QStringLiteral("Idle"));
            return;
        }
        QTRY_VERIFY(window.status_text().startsWith(QStringLiteral("Last scan complete")));
        QVERIFY(test.app->monitor_running());
        QCOMPARE(window.monitor_state_text(), QStringLiteral("Monitoring every 5 s"));
        QCOMPARE(times_logged(window, QStringLiteral("Monitoring started")), 1);
        QCOMPARE(conn_model(window)->rowCount(), 2);
    }

    void closing_while_loading_writes_nothing_data() {
        QTest::addColumn<bool>("for_signal");
        QTest::addColumn<int>("step");
        QTest::newRow("close button, before any file") << false << 1;
        QTest::newRow("termination signal, after peers.json") << true << peers_file_ended_step();
    }

    // A journal to replay and a file to set aside: a load that ended would
    // change both.
    void closing_while_loading_writes_nothing() {
        QFETCH(bool, for_signal);
        QFETCH(int, step);
        TestWindow test;
        write_store(test.home);
        write_file(test.home.paths.blocklist_path, "{\"ips\": [");
        const std::map<fs::path, std::string> before = files_below(test.home.dir.path());
        test.open_loading(hold_at(step));
        MainWindow& window = *test.window;
        window.show();
        inside_->wait();

        if (for_signal) {
            window.close_for_signal();
        } else {
            window.close();
        }
        QVERIFY(window.isHidden());
        // As main does once the event loop has ended.
        window.on_close();
        QVERIFY(!test.app->ready());
        QCOMPARE(changed_files(before, files_below(test.home.dir.path())),
                 std::vector<std::string>{});
    }

    void a_store_that_cannot_load_ends_the_program() {
        TestWindow test;
        fs::create_directories(test.home.paths.base_dir);
        write_file(test.home.paths.data_dir, "not a directory");
        test.open_loading();
        MainWindow& window = *test.window;
        QStringList told;
        window.end_for_load_failure = [&told](const QString& text) { told << text; };

        QTRY_COMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith(QStringLiteral("Could not open the data directory: ")),
                 qPrintable(told.first()));
        QCOMPARE(window.status_text(), told.first());
        QCOMPARE(enabled_store_controls(window), QStringList());
        QVERIFY(!button(window, "start_button")->isEnabled());
        window.on_close();
        QCOMPARE(read_file(test.home.paths.data_dir), std::string("not a directory"));
    }
};

QTEST_MAIN(TestLoading)
#include "loading.moc"
