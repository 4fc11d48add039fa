// The peer table and the peer details windows of the main window.

#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QTreeView>

#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ui/main_window.hpp"
#include "ui/peer_details_window.hpp"
#include "ui/peer_table_model.hpp"
#include "ui/peer_view.hpp"

namespace ondrel {

void MainWindow::refresh_peer_tree() {
    // Declared outside the block so that the rows outlive the lock: the store is read under it,
    // and the model is filled after its release.
    std::vector<PeerRow> rows;
    {
        std::lock_guard<std::mutex> hold(app_.store_lock);
        rows = peer_rows(app_.store.peers);
    }
    peer_model->set_rows(std::move(rows));
}

void MainWindow::open_selected_peer_details() {
    const RecordPtr record = selected_connection();
    if (!record) {
        show_message(QMessageBox::Information, QStringLiteral("Select a connection first."));
        return;
    }
    open_peer_details(QString::fromStdString(peer_ip_for_record(*record)));
}

void MainWindow::open_peer_tree_details() {
    const QModelIndexList selected = peer_tree->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return;
    }
    // The view's row number goes to the model unchanged, so the view has to show peer_model
    // directly, with no sorting proxy in between.
    open_peer_details(QString::fromStdString(peer_model->ip_at(selected.first().row())));
}

PeerDetailsWindow* MainWindow::open_peer_details(const QString& ip) {
    std::optional<PeerDetails> details;
    {
        std::lock_guard<std::mutex> hold(app_.store_lock);
        // The details are copies of the stored text, so the lock can be released before a message
        // or a window opens. An address without a stored object leaves the optional empty.
        details = peer_details(app_.store.peers, ip.toStdString());
    }
    if (!details) {
        show_message(QMessageBox::Information, QStringLiteral("No peer history is available."));
        return nullptr;
    }
    auto* window = new PeerDetailsWindow(ip, *details, this);
    // The window is the sender as well as the captured pointer, so the connection ends with it and
    // the lambda cannot run on a destroyed window.
    connect(window, &PeerDetailsWindow::save_notes_requested, this,
            [this, window] { _save_notes_from_window(window->ip(), window->notes_area()); });
    connect(window, &PeerDetailsWindow::resolve_requested, this,
            [this, window] { resolve_peer_name(window->ip()); });
    window->show();
    return window;
}

void MainWindow::_save_notes_from_window(const QString& ip, QPlainTextEdit* notes_widget) {
    try {
        app_.save_notes(ip.toStdString(), notes_widget->toPlainText().toStdString());
    } catch (const std::system_error& error) {
        // A failed write is reported and leaves before the log line, so the log names only saves
        // that went through.
        _report_save_error(error);
        return;
    }
    log_ui(QStringLiteral("Saved notes for ") + ip);
}

}  // namespace ondrel
