/*
 * Builds the tray menu and turns clicks into signals; it carries out none of the requests itself.
 * The owner reports back through show_state() and show_window_state(), which change the labels, so
 * a click alone leaves the menu as it was.
 */
#include "ui/desktop/tray_icon.hpp"

#include <QAction>
#include <QMenu>

#include "ui/desktop/desktop_integration.hpp"

namespace ondrel {

TrayIcon::TrayIcon(QObject* parent) : QSystemTrayIcon(application_icon(), parent) {
    // setContextMenu() does not take ownership, hence the delete in the destructor.
    menu_ = new QMenu;
    menu_->setObjectName(QStringLiteral("tray_menu"));
    show_hide_ = menu_->addAction(QStringLiteral("Hide"));
    show_hide_->setObjectName(QStringLiteral("tray_show_hide"));
    monitoring_ = menu_->addAction(QStringLiteral("Start Monitoring"));
    monitoring_->setObjectName(QStringLiteral("tray_monitoring"));
    QAction* scan = menu_->addAction(QStringLiteral("Scan Now"));
    scan->setObjectName(QStringLiteral("tray_scan"));
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("tray_quit"));
    connect(show_hide_, &QAction::triggered, this, &TrayIcon::show_hide_requested);
    // One action serves both requests: monitoring_on_ is read at the moment of the click, so the
    // signal matches the label that show_state() set last.
    connect(monitoring_, &QAction::triggered, this,
            [this] { emit monitoring_on_ ? stop_requested() : start_requested(); });
    connect(scan, &QAction::triggered, this, &TrayIcon::scan_requested);
    connect(quit, &QAction::triggered, this, &TrayIcon::quit_requested);
    setContextMenu(menu_);
    // A click on the icon shows or hides the window, as in most trays.
    connect(this, &QSystemTrayIcon::activated, this, [this](ActivationReason reason) {
        if (reason == Trigger) {
            emit show_hide_requested();
        }
    });
    // Sets the tooltip, the flag and the label together, so they agree from the start.
    show_state(QStringLiteral("Stopped"), false);
}

TrayIcon::~TrayIcon() {
    delete menu_;
}

void TrayIcon::show_state(const QString& tooltip, bool monitoring) {
    monitoring_on_ = monitoring;
    setToolTip(tooltip);
    monitoring_->setText(monitoring ? QStringLiteral("Stop Monitoring")
                                    : QStringLiteral("Start Monitoring"));
}

void TrayIcon::show_window_state(bool window_shown) {
    show_hide_->setText(window_shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
}

}  // namespace ondrel
