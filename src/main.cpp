#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "core/json_files.hpp"
#include "ui/main_window.hpp"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ondrel"));

    std::unique_ptr<ondrel::MainWindow> window;
    try {
        ondrel::ensure_dirs();
        window = std::make_unique<ondrel::MainWindow>();
    } catch (const std::system_error& error) {
        QMessageBox::critical(nullptr, QStringLiteral("Ondrel"),
                              QStringLiteral("Could not open the data directory: ") +
                                  QString::fromLocal8Bit(error.what()));
        return 1;
    }
    window->show();
    const int status = QApplication::exec();

    // Closing the window has written the store already; this covers an event
    // loop that ended some other way.
    window->on_close();
    // A monitor worker or a name lookup may still be running. The store's files
    // are each replaced whole, so the process can end here without waiting for
    // them, and without running destructors under a live worker.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
