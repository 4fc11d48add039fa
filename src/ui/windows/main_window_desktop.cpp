// The main window's part in the desktop: notifications of what the cycles
// found, the tray icon with the program's state, and closing to the tray.

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLocale>
#include <QPushButton>

#include "ui/desktop/desktop_integration.hpp"
#include "ui/desktop/desktop_notifier.hpp"
#include "ui/desktop/tray_icon.hpp"
#include "ui/models/qt_text.hpp"
#include "ui/widgets/grid_cells.hpp"
#include "ui/widgets/named.hpp"
#include "ui/windows/about_box.hpp"
#include "ui/windows/main_window.hpp"

namespace ondrel {

void MainWindow::_add_desktop_controls(QGridLayout* status_line) {
    notifications_check_ =
        named(new QCheckBox(QStringLiteral("Notifications")), "notifications_check");
    notifications_check_->setToolTip(
        QStringLiteral("Tell the desktop when a blocked peer comes back, when Kill Blocked "
                       "sends SIGTERM and when scanning fails or works again"));
    close_to_tray_check_ =
        named(new QCheckBox(QStringLiteral("Close to tray")), "close_to_tray_check");
    close_to_tray_check_->setToolTip(
        QStringLiteral("Closing the window hides it in the tray, where the desktop has one, "
                       "and monitoring goes on; Quit in the tray's menu or Ctrl+Q ends Ondrel"));
    // Both are stored in the configuration: off while the store loads, and
    // shown with the other settings (_show_settings).
    store_controls_.insert(store_controls_.end(), {notifications_check_, close_to_tray_check_});
    const int column = status_line->columnCount();
    place(status_line, notifications_check_, 0, column, sides(12, 0));
    place(status_line, close_to_tray_check_, 0, column + 1, sides(12, 0));
    auto* about_button = named(new QPushButton(QStringLiteral("About")), "about_button");
    place(status_line, about_button, 0, column + 2, sides(12, 0));
    connect(about_button, &QPushButton::clicked, this, [this] {
        show_about_box(this, QString::fromStdString(app_.location_database().string()));
    });
    connect(notifications_check_, &QCheckBox::clicked, this, [this](bool on) {
        if (app_.store_notifications(on)) {
            set_status_text(on ? QStringLiteral("Notifications on")
                               : QStringLiteral("Notifications off"));
        } else {
            _drain_messages();
        }
    });
    connect(close_to_tray_check_, &QCheckBox::clicked, this, [this](bool on) {
        if (app_.store_close_to_tray(on)) {
            set_status_text(on ? QStringLiteral("Closing the window will hide it in the tray")
                               : QStringLiteral("Closing the window will quit Ondrel"));
        } else {
            _drain_messages();
        }
    });

    notifier_ = new DesktopNotifier({}, this);
    tray_ = new TrayIcon(this);
    tray_available = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    show_tray_message = [this](const QString& summary, const QString& body) {
        tray_->showMessage(summary, body, application_icon());
    };
    connect(notifier_, &DesktopNotifier::undelivered, this,
            [this](const QString& summary, const QString& body) {
                if (tray_available()) {
                    show_tray_message(summary, body);
                }
            });
    connect(tray_, &TrayIcon::show_hide_requested, this, &MainWindow::toggle_shown);
    connect(tray_, &TrayIcon::start_requested, this, &MainWindow::start_monitoring);
    connect(tray_, &TrayIcon::stop_requested, this, &MainWindow::stop_monitoring);
    connect(tray_, &TrayIcon::scan_requested, this, &MainWindow::start_scan_now);
    connect(tray_, &TrayIcon::quit_requested, this, &MainWindow::quit);
    // Shown whether or not a tray is there now: Qt adds the icon when one
    // comes later.
    if (tray_available()) {
        tray_->show();
    }
}

void MainWindow::_announce(const Notification& notification) {
    // The cycles post nothing while notifications are off; this covers the
    // ones already on their way when the box was cleared.
    if (notifications_check_->isChecked()) {
        notifier_->notify(notification);
    }
}

void MainWindow::_show_scan_in_tray(const ScanComplete& complete) {
    tray_connections_ = complete.count;
    tray_blocked_ = complete.blocked_peers;
    _show_tray_state();
}

void MainWindow::_show_tray_state() {
    if (tray_ == nullptr) {
        return;  // the status line is built before the tray
    }
    const bool monitoring = app_.monitor_running() && !app_.stop_requested();
    QString tooltip = QStringLiteral("Stopped");
    if (monitoring) {
        const QLocale english(QLocale::English);
        tooltip = QStringLiteral("Monitoring: %1 %2, %3 blocked")
                      .arg(english.toString(qlonglong(tray_connections_)),
                           tray_connections_ == 1 ? QStringLiteral("connection")
                                                  : QStringLiteral("connections"),
                           english.toString(qlonglong(tray_blocked_)));
    }
    tray_->show_state(tooltip, monitoring);
    tray_->show_window_state(isVisible());
}

bool MainWindow::_hide_in_tray() {
    if (quitting_ || closing_for_signal_ || !close_to_tray_check_->isChecked() ||
        !tray_available()) {
        return false;
    }
    // Closing a Peer Details window left open must not end the program now,
    // and closing this one later ends it itself (closeEvent).
    QApplication::setQuitOnLastWindowClosed(false);
    hide();
    tray_->show();
    _show_tray_state();
    return true;
}

void MainWindow::quit() {
    quitting_ = true;
    if (!close()) {
        quitting_ = false;  // the user kept a Peer Details window open
    }
}

void MainWindow::toggle_shown() {
    if (isVisible()) {
        QApplication::setQuitOnLastWindowClosed(false);
        hide();
    } else {
        bring_to_front();
    }
    _show_tray_state();
}

}  // namespace ondrel
