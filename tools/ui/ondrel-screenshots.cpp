// Renders the main window to PNG files after a few "Scan Now", in both themes,
// at the initial and at the minimum window size, and beside it a peer
// details window and the Policies window:
//   ondrel-screenshots OUTPUT_DIR
// Meant for the offscreen platform with HOME pointing at a scratch directory
// and a fake `ss` first on PATH (scripts/screenshots sets this up).

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QTreeView>

#include <cstdio>
#include <string>
#include <utility>

#include "ui/windows/main_window.hpp"
#include "ui/windows/peer_details_window.hpp"
#include "ui/windows/policy_list_window.hpp"

namespace {

// Lets the event loop run until the window's poll has shown the scan.
bool wait_for_scan(ondrel::MainWindow& window) {
    QDeadlineTimer deadline(10000);
    while (!window.status_text().startsWith(QStringLiteral("Last scan complete"))) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

bool save(QWidget& window, const QDir& dir, const QString& name) {
    settle();
    const QString path = dir.filePath(name);
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    ondrel::MainWindow window;
    window.show();
    window.scan_once();
    if (!wait_for_scan(window)) {
        std::fprintf(stderr, "the scan did not complete\n");
        return 1;
    }
    // A few stored actions and notes, so that the tables and the secondary
    // windows show what they are for.
    const char* const DETAILS_PEER = "198.51.100.7";
    const std::pair<const char*, const char*> ACTIONS[] = {
        {"203.0.113.45", "redirect"}, {"198.51.100.23", "observe"}, {"198.51.100.88", "block"}};
    for (const auto& [ip, action] : ACTIONS) {
        for (const ondrel::IndexedRecord& entry : window.app().all_records()) {
            if (ondrel::peer_ip_for_record(*entry.record) == ip) {
                window.app().apply_action(ondrel::record_key(*entry.record), action);
                break;
            }
        }
    }
    window.app().save_notes(DETAILS_PEER,
                            "Seen since the router restarted.\nNothing unusual so far.");
    // Names in the tables: the loopback address's, and one longer than its
    // column, which the tables show elided.
    window.app().apply_resolved_name("203.0.113.45", "host-203-0-113-45.customer.example.net");
    window.resolve_peer_name(QStringLiteral("127.0.0.1"));
    // More scans, so that the event log holds more lines than the rows it shows.
    for (int scan = 0; scan < 10; ++scan) {
        window.scan_once();
        if (!wait_for_scan(window)) {
            std::fprintf(stderr, "a scan did not complete\n");
            return 1;
        }
    }
    window.apply_filter();
    window.refresh_peer_tree();
    // One selected row shows the selection colours.
    auto* connections = window.findChild<QTreeView*>(QStringLiteral("connection_table"));
    connections->setCurrentIndex(connections->model()->index(1, 0));

    bool ok = true;
    for (const char* theme : {"dark", "light"}) {
        if (window.theme_var() != QLatin1String(theme)) {
            window.toggle_theme();
        }
        window.resize(1540, 920);
        ok = save(window, dir, QStringLiteral("main-%1.png").arg(theme)) && ok;
        window.resize(window.minimumSize());
        ok = save(window, dir, QStringLiteral("main-%1-minimum.png").arg(theme)) && ok;

        if (ondrel::PeerDetailsWindow* details = window.open_peer_details(DETAILS_PEER)) {
            ok = save(*details, dir, QStringLiteral("peer-details-%1.png").arg(theme)) && ok;
            details->close();
        } else {
            ok = false;
        }
        ondrel::PolicyListWindow* policies = window.open_policies_window();
        ok = save(*policies, dir, QStringLiteral("policies-%1.png").arg(theme)) && ok;
        policies->close();
    }
    return ok ? 0 : 1;
}
