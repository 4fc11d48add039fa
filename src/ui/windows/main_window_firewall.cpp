// "Firewall blocks": the check box beside Kill Blocked, its confirmation, and
// what the firewall helper reports, in the event log, the notifications and
// the windows that show blocked peers.

#include <QCheckBox>
#include <QDateTime>

#include "ui/models/peer_table_model.hpp"
#include "ui/models/qt_text.hpp"
#include "ui/widgets/named.hpp"
#include "ui/widgets/peer_panel.hpp"
#include "ui/windows/main_window.hpp"
#include "ui/windows/peer_details_window.hpp"
#include "ui/windows/policy_list_window.hpp"

namespace ondrel {

// Serves both as the check box's tooltip and as the body of the confirmation, which appends its
// own question, so the text has to read well without one.
const QString MainWindow::FIREWALL_BLOCKS_TEXT = QStringLiteral(
    "Firewall blocks keeps every address of the blocklist in an nftables table of Ondrel's "
    "own, \"inet ondrel\", whose rules drop all traffic to and from those addresses, and "
    "closes the TCP connections a blocked peer still has, the router's included. Loopback, "
    "wildcard and this machine's own addresses are never added. Nothing outside that table "
    "is read or changed.\n\n"
    "Changing the firewall needs the administrator's password: a small helper, "
    "ondrel-firewall, runs as root while the option is on. Ondrel itself never does.\n\n"
    "To undo it, untick Firewall blocks, which deletes the table, or run as root:\n"
    "nft delete table inet ondrel");

// Called while the top bar is built, before the peer panel exists, so nothing here may touch
// peers_; _connect_firewall does the wiring that needs it.
QCheckBox* MainWindow::_build_firewall_check() {
    firewall_blocks_check_ =
        named(new QCheckBox(QStringLiteral("Firewall blocks")), "firewall_blocks_check");
    firewall_blocks_check_->setToolTip(FIREWALL_BLOCKS_TEXT);
    const WindowSettings settings = app_.initial_settings();
    // setChecked does not emit clicked, so showing the stored setting neither asks for
    // confirmation nor stores anything.
    firewall_blocks_check_->setChecked(settings.firewall_blocks);
    firewall_blocks_chosen_ = settings.firewall_blocks_chosen;
    connect(firewall_blocks_check_, &QCheckBox::clicked, this,
            &MainWindow::_on_firewall_blocks_clicked);
    // A click writes the configuration, so the box is off with the other store controls while the
    // store loads.
    store_controls_.push_back(firewall_blocks_check_);
    return firewall_blocks_check_;
}

void MainWindow::_connect_firewall() {
    // The helper reports from its own thread; the window shows it on this one.
    app_.firewall().set_wake([this] {
        // Queued, so the helper's thread only posts an event and the widgets are touched on the
        // window's own thread.
        QMetaObject::invokeMethod(this, &MainWindow::_on_firewall_events, Qt::QueuedConnection);
    });
    peers_->model()->set_blocked_note([this](const std::string& ip) { return firewall_note(ip); });
    // What a start-up with the option on reported before the wake was set.
    QMetaObject::invokeMethod(this, &MainWindow::_on_firewall_events, Qt::QueuedConnection);
}

// The question is asked only until a choice has been made. Ticking and answering No leaves
// firewall_blocks_chosen_ false, so the next tick asks again; after a Yes, unticking and ticking
// again goes straight through.
void MainWindow::_on_firewall_blocks_clicked(bool on) {
    if (on && !firewall_blocks_chosen_) {
        if (!ask_confirmation(FIREWALL_BLOCKS_TEXT +
                              QStringLiteral("\n\nTurn Firewall blocks on?"))) {
            // The click has already ticked the box, so a refusal has to clear it; nothing is
            // logged or stored.
            firewall_blocks_check_->setChecked(false);
            return;
        }
    }
    firewall_blocks_chosen_ = true;
    log_ui(on ? QStringLiteral("Firewall blocks turned on")
              : QStringLiteral("Firewall blocks turned off"));
    app_.store_firewall_blocks(on);
    _show_firewall_state();
}

// Gives one of three answers: empty while the firewall is off, the local time since which the
// address is enforced, or that it is not at the firewall.
QString MainWindow::firewall_note(const std::string& ip) const {
    if (!app_.firewall().on()) {
        return {};
    }
    if (const auto since = app_.firewall().enforced_since(ip)) {
        // The count is passed on as whole seconds, so the time point must keep a resolution of
        // seconds.
        const QDateTime local = QDateTime::fromSecsSinceEpoch(since->time_since_epoch().count());
        return QStringLiteral("at the firewall since ") +
               local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return QStringLiteral("not at the firewall");
}

// Runs once per wake and once at start-up. A run that finds no events still refreshes the views,
// which is harmless.
void MainWindow::_on_firewall_events() {
    if (closing_) {
        return;
    }
    for (const FirewallEvent& event : app_.firewall().take_events()) {
        const QString text = to_qt(event.text);
        log_ui(text);
        switch (event.kind) {
            case FirewallEvent::Kind::enforced:
                _announce({"Block enforced", event.text});
                break;
            // Both kinds share one notification title; the event's text tells them apart.
            case FirewallEvent::Kind::not_enforced:
            case FirewallEvent::Kind::cannot_close:
                _announce({"Block not enforced", event.text});
                break;
            // Written to the event log only, without a notification.
            case FirewallEvent::Kind::closed:
                break;
            case FirewallEvent::Kind::turned_off:
                // The option does not stay on behind a failure: it is shown
                // once, and the box and the configuration say it is off.
                firewall_blocks_check_->setChecked(false);
                app_.store_firewall_blocks(false);
                show_message(QMessageBox::Warning, text);
                break;
        }
    }
    _show_firewall_state();
}

// Makes the peer table, the blocklist window if there is one, and each open details window fetch
// their firewall notes again, since these change without the peers themselves changing.
void MainWindow::_show_firewall_state() {
    peers_->model()->blocked_notes_changed();
    if (blocklist_window_) {
        blocklist_window_->refresh();
    }
    for (PeerDetailsWindow* details : findChildren<PeerDetailsWindow*>()) {
        details->show_firewall(firewall_note(to_std(details->ip())));
    }
}

}  // namespace ondrel
