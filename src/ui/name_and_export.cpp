// Name look-ups started from the window, and the snapshot export.

#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QStringList>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "ui/main_window.hpp"

namespace ondrel {

// Looks up the peer of the selected connection by handing its address to resolve_peer_name();
// without a selection it only tells the user so.
void MainWindow::resolve_selected_peer() {
    const RecordPtr record = selected_connection();
    if (!record) {
        show_message(QMessageBox::Information, QStringLiteral("Select a connection first."));
        return;
    }
    resolve_peer_name(QString::fromStdString(peer_ip_for_record(*record)));
}

// Takes one of two ways: an address with a fixed local name is finished before this returns, any
// other is passed to the application and only the status text changes here.
void MainWindow::resolve_peer_name(const QString& ip) {
    const std::string address = ip.toStdString();
    if (const std::optional<std::string> name = OndrelApp::fixed_local_name(address)) {
        // A local address is named at once, without a worker.
        std::optional<std::system_error> save_failure;
        // Only std::system_error is held back, so that the name is still shown below before the
        // failed save is reported; other exceptions leave this method.
        try {
            app_._apply_resolved_name(address, *name);
        } catch (const std::system_error& error) {
            // The name is in memory and on the records all the same.
            save_failure = error;
        }
        _show_resolved_name(ip, QString::fromStdString(*name));
        if (save_failure) {
            _report_save_error(*save_failure);
        }
        return;
    }
    set_status_text(QStringLiteral("Resolving ") + ip + QStringLiteral("..."));
    app_.resolve_peer_name(address);
}

QString MainWindow::_ask_export_path() {
    QFileDialog dialog(this, QStringLiteral("Export JSON Snapshot"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.setNameFilter(QStringLiteral("JSON files (*.json)"));
    // The proposed name carries the local time to the second: 5 March 2024, 14:07:09 gives
    // ondrel_experimental_20240305_140709.json.
    dialog.selectFile(QStringLiteral("ondrel_experimental_") +
                      QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                      QStringLiteral(".json"));
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    // value(0) gives an empty string should the list be empty, which the caller treats like a
    // cancelled dialog.
    return dialog.selectedFiles().value(0);
}

void MainWindow::export_json() {
    const QString path = ask_export_path();
    if (path.isEmpty()) {
        return;
    }
    try {
        // encodeName() gives the bytes Qt itself would use for this file name on the local system.
        app_.export_json(std::filesystem::path(QFile::encodeName(path).toStdString()),
                         statistics());
    } catch (const std::exception& error) {
        // The exception's text is read in the system's local encoding, and the return below keeps
        // a failed export from being logged as done.
        show_message(QMessageBox::Critical,
                     QStringLiteral("Export failed: ") + QString::fromLocal8Bit(error.what()));
        return;
    }
    log_ui(QStringLiteral("Exported snapshot to ") + path);
    set_status_text(QStringLiteral("Exported: ") + path);
}

}  // namespace ondrel
