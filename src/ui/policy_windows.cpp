// The actions on the selected connection's peer, and the Policies and
// Blocklist windows of the main window.

#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ui/main_window.hpp"
#include "ui/policy_list_window.hpp"
#include "ui/policy_view.hpp"

namespace ondrel {

void MainWindow::on_connection_select() {
    const RecordPtr record = selected_connection();
    if (!record) {
        return;
    }
    std::string action;
    {
        std::lock_guard<std::mutex> hold(app_.store_lock);
        // The action is copied out under the lock and shown after its release. With no selection
        // the method has already returned, and the shown action stays as it was.
        action = app_.store.get_action_for_peer(peer_ip_for_record(*record));
    }
    set_selected_action(QString::fromStdString(action));
}

void MainWindow::apply_action_to_selected() {
    const RecordPtr record = selected_connection();
    if (!record) {
        show_message(QMessageBox::Information, QStringLiteral("Select a connection first."));
        return;
    }
    // Trimmed and lowered before the test, so " Block " passes as "block"; this form is also what
    // gets applied and logged.
    const QString action = selected_action_var().trimmed().toLower();
    if (action != QLatin1String("block") && action != QLatin1String("observe") &&
        action != QLatin1String("redirect")) {
        show_message(QMessageBox::Critical, QStringLiteral("Invalid action."));
        return;
    }
    // Empty means that apply_action found nothing to act on. A failed write fills it from the
    // record instead, so that case still reaches the log and the refresh below.
    std::optional<std::string> ip;
    std::optional<std::system_error> save_failure;
    try {
        ip = app_.apply_action(record_key(*record), action.toStdString());
    } catch (const std::system_error& error) {
        // The action is set in memory all the same; the next write stores it.
        ip = peer_ip_for_record(*record);
        // Kept as a copy, because the caught error ends with the handler and is reported only at
        // the end.
        save_failure = error;
    }
    if (!ip) {
        show_message(QMessageBox::Information, QStringLiteral("Select a connection first."));
        return;
    }
    log_ui(QStringLiteral("Set ") + QString::fromStdString(*ip) + QStringLiteral(" to action=") +
           action);
    // Both views are refreshed before a save error is shown, since the action already holds in
    // memory and the tables should agree with it.
    apply_filter();
    refresh_peer_tree();
    if (save_failure) {
        _report_save_error(*save_failure);
    }
}

PolicyListWindow* MainWindow::open_policies_window() {
    std::vector<PolicyRow> policies;
    {
        std::lock_guard<std::mutex> hold(app_.store_lock);
        policies = policy_rows(app_.store.policies);
    }
    std::vector<std::vector<std::string>> rows;
    rows.reserve(policies.size());
    for (PolicyRow& policy : policies) {
        // The cells are ip, then action, and have to stay in the order of POLICY_COLUMNS. The
        // strings are moved from, so policies must not be read after this loop.
        rows.push_back({std::move(policy.ip), std::move(policy.action)});
    }
    auto* window = new PolicyListWindow(QStringLiteral("Policies"), QSize(800, 500), POLICY_COLUMNS,
                                        std::move(rows), this);
    window->show();
    return window;
}

PolicyListWindow* MainWindow::open_blocklist_window() {
    std::vector<std::string> blocked;
    {
        // The lock covers only the copying. The window works on these rows, so a later change of
        // the blocklist does not reach them by itself.
        std::lock_guard<std::mutex> hold(app_.store_lock);
        blocked = blocklist_rows(app_.store.blocklist);
    }
    std::vector<std::vector<std::string>> rows;
    rows.reserve(blocked.size());
    for (std::string& ip : blocked) {
        // Each address becomes a row of one cell, because the list window takes rows of cells
        // whatever the number of columns.
        rows.push_back({std::move(ip)});
    }
    auto* window = new PolicyListWindow(QStringLiteral("Blocklist"), QSize(600, 450),
                                        BLOCKLIST_COLUMNS, std::move(rows), this);
    window->show();
    return window;
}

}  // namespace ondrel
