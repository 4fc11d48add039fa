// The main window's operations on peers: an action, the details, the name and
// the address of the peers selected in the connection table, the peer table
// or a Policies or Blocklist window, and those two windows.

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTableView>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/models/peer_cells.hpp"
#include "ui/models/qt_text.hpp"
#include "ui/widgets/connection_panel.hpp"
#include "ui/widgets/peer_context_menu.hpp"
#include "ui/widgets/peer_panel.hpp"
#include "ui/windows/main_window.hpp"
#include "ui/windows/peer_details_window.hpp"
#include "ui/windows/policy_list_window.hpp"
#include "ui/windows/window_placement.hpp"

namespace ondrel {

namespace {

// An empty list gives no targets. The order of the addresses is kept, and each target names a peer
// directly instead of one of its connections.
std::vector<ActionTarget> peer_targets(const QStringList& ips) {
    std::vector<ActionTarget> targets;
    targets.reserve(static_cast<std::size_t>(ips.size()));
    for (const QString& ip : ips) {
        targets.push_back({ActionTarget::Kind::peer, to_std(ip)});
    }
    return targets;
}

}  // namespace

// Runs from _build_split_pane once both panels exist, since it connects to them and asks for their
// tables. last_selected_ records which table the user touched last, and the buttons outside the
// tables work on that one.
void MainWindow::_bind_peer_actions() {
    connect(connections_, &ConnectionPanel::selection_made, this,
            [this] { last_selected_ = PeerSource::connections; });
    // The action chooser sits in the connection panel but serves both tables, so selecting peers
    // sets it to the first peer's stored action. An empty selection leaves the chooser as it was,
    // though last_selected_ still moves to the peers.
    connect(peers_, &PeerPanel::selection_made, this, [this] {
        last_selected_ = PeerSource::peers;
        const QStringList ips = peers_->selected_ips();
        if (!ips.isEmpty()) {
            connections_->set_selected_action(to_qt(app_.action_for_peer(to_std(ips.first()))));
        }
    });
    for (PeerSource source : {PeerSource::connections, PeerSource::peers}) {
        QTableView* table =
            source == PeerSource::connections ? connections_->table() : peers_->table();
        // source is captured by value, so each table's menu works on its own selection whatever
        // last_selected_ says.
        attach_peer_context_menu(
            table, _menu_handlers([this, source] { return _selected_targets(source); },
                                  [this, source] { return _selected_ips(source); }));
    }
}

// Takes functions instead of lists, so the selection is read when a menu entry is chosen and not
// when the menu is attached. Targets and addresses come separately because a connection row is
// acted on by its record, but named, opened and copied by its peer's address.
PeerMenuHandlers MainWindow::_menu_handlers(std::function<std::vector<ActionTarget>()> targets,
                                            std::function<QStringList()> ips) {
    PeerMenuHandlers handlers;
    handlers.apply_action = [this, targets](const QString& action) {
        _apply_action(targets(), action);
    };
    handlers.open_details = [this, ips] {
        if (const QStringList selected = ips(); !selected.isEmpty()) {
            open_peer_details(selected.first());
        }
    };
    handlers.resolve_name = [this, ips] {
        for (const QString& ip : ips()) {
            resolve_peer_name(ip);
        }
    };
    // One address per line with no line break at the end: two selected peers give two lines.
    handlers.copy_address = [ips] {
        QGuiApplication::clipboard()->setText(ips().join(QLatin1Char('\n')));
    };
    return handlers;
}

// Connection rows go out as record keys, and the outcome of apply_action tells which addresses
// they came to. Duplicates stay in: two connections to one peer make two targets, where
// _selected_ips gives one address.
std::vector<ActionTarget> MainWindow::_selected_targets(PeerSource source) const {
    if (source == PeerSource::peers) {
        return peer_targets(peers_->selected_ips());
    }
    std::vector<ActionTarget> targets;
    for (const RecordPtr& record : connections_->selected_records()) {
        targets.push_back({ActionTarget::Kind::connection, record_key(*record)});
    }
    return targets;
}

// Addresses keep the order in which they are first met, so records of peers A, B, A give A, B.
// Callers that open a single window take the first.
QStringList MainWindow::_selected_ips(PeerSource source) const {
    if (source == PeerSource::peers) {
        return peers_->selected_ips();
    }
    QStringList ips;
    for (const RecordPtr& record : connections_->selected_records()) {
        const QString ip = to_qt(peer_ip_for_record(*record));
        if (!ips.contains(ip)) {
            ips << ip;
        }
    }
    return ips;
}

// The wording follows last_selected_, so this fits only callers that read their selection from
// there.
void MainWindow::_tell_nothing_selected() {
    show_message(QMessageBox::Information, last_selected_ == PeerSource::peers
                                               ? QStringLiteral("Select a peer first.")
                                               : QStringLiteral("Select a connection first."));
}

// An empty result means the user has been told already; callers just do nothing with it.
QStringList MainWindow::_selected_ips_or_tell() {
    QStringList ips = _selected_ips(last_selected_);
    if (ips.isEmpty()) {
        _tell_nothing_selected();
    }
    return ips;
}

void MainWindow::apply_action_to_selected() {
    const std::vector<ActionTarget> targets = _selected_targets(last_selected_);
    if (targets.empty()) {
        _tell_nothing_selected();
        return;
    }
    // The chooser's action applies to peers as well, which is why selecting in the peer table
    // updates the chooser.
    _apply_action(targets, connections_->selected_action());
}

// The buttons, the context menus, the details windows and the list windows all end here, so every
// view is brought up to date in one place. Both refusals return before anything is logged or
// redrawn.
void MainWindow::_apply_action(const std::vector<ActionTarget>& targets, const QString& action) {
    const ActionOutcome outcome = app_.apply_action(targets, to_std(action));
    switch (outcome.result) {
        case ActionOutcome::Result::invalid_action:
            show_message(QMessageBox::Critical, QStringLiteral("Invalid action."));
            return;
        case ActionOutcome::Result::unknown_record:
            show_message(QMessageBox::Information, QStringLiteral("Select a connection first."));
            return;
        case ActionOutcome::Result::applied:
            break;
    }
    // Text and addresses come from the outcome, not from the arguments: the targets may be
    // connections, while the log and the details windows speak of peers.
    const QString applied = to_qt(action_text(outcome.action));
    for (const std::string& ip : outcome.ips) {
        log_ui(QStringLiteral("Set ") + to_qt(ip) + QStringLiteral(" to action=") + applied);
    }
    connections_->apply_changes();
    peers_->apply_changes();
    for (PolicyListWindow* list : findChildren<PolicyListWindow*>()) {
        list->refresh();
    }
    // Only windows of peers the action reached are changed. The second argument of show_action is
    // true for block and false for every other action.
    for (PeerDetailsWindow* details : findChildren<PeerDetailsWindow*>()) {
        if (std::find(outcome.ips.begin(), outcome.ips.end(), to_std(details->ip())) !=
            outcome.ips.end()) {
            details->show_action(applied, outcome.action == PeerAction::block);
        }
    }
    if (!outcome.saved) {
        _drain_messages();  // "Could not save data" after what the change said
    }
}

void MainWindow::open_selected_peer_details() {
    if (const QStringList ips = _selected_ips_or_tell(); !ips.isEmpty()) {
        open_peer_details(ips.first());
    }
}

namespace {

// Brings a window that is open, and not on its way out, to the front.
template <typename Window>
Window* raised(const QPointer<Window>& window) {
    // The QPointer turns null once the window is deleted; until then a closed window is merely
    // hidden. Both cases return null, so the caller builds a new one.
    if (!window || !window->isVisible()) {
        return nullptr;  // a closed window waits to be deleted
    }
    // A minimised window still counts as visible and gets here; raising alone would not restore
    // it.
    window->showNormal();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace

PeerDetailsWindow* MainWindow::open_peer_details(const QString& ip) {
    // The open window keeps the notes being written in it.
    if (const auto open = details_windows_.find(ip); open != details_windows_.end()) {
        if (PeerDetailsWindow* window = raised(open->second)) {
            return window;
        }
        details_windows_.erase(open);
    }
    const std::optional<PeerRecord> peer = app_.peer(to_std(ip));
    if (!peer) {
        show_message(QMessageBox::Information, QStringLiteral("No peer history is available."));
        return nullptr;
    }
    PeerDetails details = peer_details(*peer, app_.peer_location(to_std(ip)).get());
    if (std::string router = app_.router_peer_text(to_std(ip)); !router.empty()) {
        details.router = std::move(router);
    }
    auto* window = new PeerDetailsWindow(ip, details, app_.peer_presence(to_std(ip)), this);
    connect(window, &PeerDetailsWindow::save_notes_requested, this,
            [this, window] { _save_notes(window); });
    connect(window, &PeerDetailsWindow::resolve_requested, this,
            [this, window] { resolve_peer_name(window->ip()); });
    connect(window, &PeerDetailsWindow::action_requested, this,
            [this, window](const QString& action) {
                _apply_action(peer_targets({window->ip()}), action);
            });
    window->show_firewall(firewall_note(to_std(ip)));
    details_windows_[ip] = window;
    place_over_owner(window, this);
    window->show();
    return window;
}

// Stops at the first window the user keeps open; those closed before it stay closed. When closing
// for a signal it asks nothing, closes no window itself and returns true.
bool MainWindow::_close_peer_details() {
    // Windows are closed while the map is being walked, so nothing that runs on their closing may
    // erase an entry. A deleted window leaves a null pointer, skipped below.
    for (const auto& [ip, window] : details_windows_) {
        if (!window) {
            continue;
        }
        if (closing_for_signal_) {
            // No one may be there to answer; the notes are kept.
            if (window->has_unsaved_notes()) {
                _save_notes(window);
            }
            continue;
        }
        // Asks about unsaved notes as closing the window alone does; Cancel
        // there keeps Ondrel open.
        if (window->isVisible() && !window->close()) {
            return false;
        }
    }
    return true;
}

void MainWindow::_save_notes(PeerDetailsWindow* window) {
    const bool saved =
        app_.save_notes(to_std(window->ip()), to_std(window->notes_area()->toPlainText()));
    // Memory holds the notes either way, and the next write takes them along.
    window->mark_notes_saved();
    // The peer filter searches the notes, which memory holds either way.
    peers_->apply_changes();
    if (!saved) {
        // The store's failure is told as every failed write is.
        _drain_messages();
        // status_text_ is read after the messages are drained, so both windows show what the
        // status line says by then.
        show_result(status_text_);
        window->show_result(status_text_);
        return;
    }
    const QString text = QStringLiteral("Saved notes for ") + window->ip();
    log_ui(text);
    show_result(text);
    window->show_result(text);
}

void MainWindow::resolve_selected_peer() {
    for (const QString& ip : _selected_ips_or_tell()) {
        resolve_peer_name(ip);
    }
}

// A returned name is shown at once. Without one, only a "Resolving" text appears, in the main
// window and in the peer's details window if there is one.
void MainWindow::resolve_peer_name(const QString& ip) {
    if (const std::optional<std::string> name = app_.resolve_peer_name(to_std(ip))) {
        // A local address is named at once, without a worker.
        _show_resolved_name(ip, to_qt(*name));
        _drain_messages();
        return;
    }
    const QString text = QStringLiteral("Resolving ") + ip + QStringLiteral("...");
    _show_pending(text);
    if (PeerDetailsWindow* details = _details_window(ip)) {
        details->show_result(text);
    }
}

// The tables are refreshed first because they read the name from the program's data, while an open
// details window has to be handed it.
void MainWindow::_show_resolved_name(const QString& ip, const QString& name) {
    connections_->apply_changes();
    peers_->apply_changes();
    if (PeerDetailsWindow* details = _details_window(ip)) {
        details->show_resolved_name(name);
    }
    const QString text = QStringLiteral("Resolved ") + ip + QStringLiteral(" as ") + name;
    _show_lookup_answer(ip, text);
    log_ui(text);
}

void MainWindow::_show_lookup_answer(const QString& ip, const QString& text) {
    show_result(text);
    if (PeerDetailsWindow* details = _details_window(ip)) {
        details->show_result(text);
    }
}

// Null both for an address never opened and for a window already deleted. Uses find because
// indexing the map would add an empty entry. Unlike raised, it also returns a window that is
// hidden but not yet deleted.
PeerDetailsWindow* MainWindow::_details_window(const QString& ip) const {
    const auto open = details_windows_.find(ip);
    return open == details_windows_.end() ? nullptr : open->second.data();
}

// ---- the Policies and Blocklist windows ------------------------------------------

PolicyListWindow* MainWindow::_open_list_window(QPointer<PolicyListWindow>& open,
                                                const QString& title, QSize size,
                                                std::span<const TableColumn> columns,
                                                std::function<PolicyListWindow::Rows()> rows) {
    if (PolicyListWindow* window = raised(open)) {
        window->refresh();
        return window;
    }
    auto* window = new PolicyListWindow(title, size, columns, std::move(rows), this);
    const auto ips = [window] { return window->selected_ips(); };
    const auto targets = [window] { return peer_targets(window->selected_ips()); };
    attach_peer_context_menu(window->table(), _menu_handlers(targets, ips));
    connect(window, &PolicyListWindow::apply_requested, this,
            [this, window, targets](const QString& action) {
                if (window->selected_ips().isEmpty()) {
                    show_message(QMessageBox::Information, QStringLiteral("Select a peer first."));
                    return;
                }
                _apply_action(targets(), action);
            });
    open = window;
    place_over_owner(window, this);
    window->show();
    return window;
}

PolicyListWindow* MainWindow::open_policies_window() {
    return _open_list_window(
        policies_window_, QStringLiteral("Policies"), QSize(800, 500), POLICY_COLUMNS, [this] {
            PolicyListWindow::Rows rows;
            // The strings are moved out of the rows, so policy_rows() must hand over a list that
            // nothing else uses. The two cells follow the order of POLICY_COLUMNS.
            for (PolicyRow& policy : app_.policy_rows()) {
                rows.push_back({std::move(policy.ip), std::move(policy.action)});
            }
            return rows;
        });
}

PolicyListWindow* MainWindow::open_blocklist_window() {
    // With "Firewall blocks" on, a second column says whether the firewall
    // holds each address; the window keeps the columns it opened with.
    const bool firewall = app_.firewall().on();
    return _open_list_window(
        blocklist_window_, QStringLiteral("Blocklist"), QSize(600, 450),
        firewall ? std::span<const TableColumn>(BLOCKLIST_FIREWALL_COLUMNS)
                 : std::span<const TableColumn>(BLOCKLIST_COLUMNS),
        [this, firewall] {
            PolicyListWindow::Rows rows;
            for (std::string& ip : app_.blocklist_rows()) {
                if (firewall) {
                    const QString note = firewall_note(ip);
                    rows.push_back(
                        {std::move(ip), to_std(note.isEmpty() ? QStringLiteral("off") : note)});
                } else {
                    rows.push_back({std::move(ip)});
                }
            }
            return rows;
        });
}

}  // namespace ondrel
