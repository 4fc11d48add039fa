#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/instance_lock.hpp"
#include "core/json_files.hpp"
#include "ui/desktop/desktop_integration.hpp"
#include "ui/desktop/raise_requests.hpp"
#include "ui/desktop/termination_signals.hpp"
#include "ui/windows/main_window.hpp"
#include "ui/windows/start_up_message.hpp"

int main(int argc, char* argv[]) {
    // One Ondrel per user writes the store files. That is settled before
    // anything reads or writes them; the lock is held until the process ends.
    std::optional<ondrel::InstanceLock> instance;
    std::string directory_failure;
    try {
        ondrel::ensure_dirs();
        instance.emplace(ondrel::lock_file_path(ondrel::default_paths()));
    } catch (const std::system_error& error) {
        directory_failure = error.what();
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ondrel"));
    ondrel::apply_desktop_integration();

    const auto unusable_directory = [](const char* reason) {
        ondrel::show_start_up_message(
            QMessageBox::Critical,
            QStringLiteral("Could not open the data directory: ") + QString::fromLocal8Bit(reason));
        return 1;
    };
    if (!directory_failure.empty()) {
        return unusable_directory(directory_failure.c_str());
    }
    if (instance->status() == ondrel::InstanceLock::Status::held_elsewhere) {
        ondrel::show_start_up_message(QMessageBox::Information,
                                      QStringLiteral("Ondrel is already running."));
        // Then the user finds the running window in front.
        ondrel::request_raise(ondrel::raise_socket_path(ondrel::default_paths()));
        return 1;
    }
    if (instance->status() == ondrel::InstanceLock::Status::failed) {
        ondrel::show_start_up_message(QMessageBox::Critical,
                                      QStringLiteral("Could not lock the data directory: ") +
                                          QString::fromLocal8Bit(instance->failure().c_str()));
        return 1;
    }

    // In place before the window is built: a SIGTERM that comes meanwhile
    // waits in the pipe and closes the window once the event loop runs.
    ondrel::TerminationSignals termination;

    // The store loads on a worker while the window is shown; a failure to
    // load reaches the window, which says so and ends the loop with status 1.
    std::unique_ptr<ondrel::OndrelApp> app;
    try {
        app = std::make_unique<ondrel::OndrelApp>(ondrel::default_paths(), ondrel::real_system(),
                                                  ondrel::Loading::on_worker);
    } catch (const std::system_error& error) {
        return unusable_directory(error.what());
    }
    // Listening before the window writes the store once it has loaded: once
    // the files are there, a second start finds the socket too. A request
    // that comes early waits for the event loop, by when the window is shown.
    ondrel::RaiseListener raise_requests(ondrel::raise_socket_path(ondrel::default_paths()));
    if (!raise_requests.listening()) {
        std::fprintf(stderr, "ondrel: a second start cannot raise this window: %s\n",
                     raise_requests.failure().toLocal8Bit().constData());
    }
    ondrel::MainWindow window(*app);
    QObject::connect(&termination, &ondrel::TerminationSignals::received, &window,
                     &ondrel::MainWindow::close_for_signal);
    QObject::connect(&raise_requests, &ondrel::RaiseListener::raise_requested, &window,
                     &ondrel::MainWindow::bring_to_front);
    window.show();
    const int status = QApplication::exec();

    // Closing the window hides it and writes the store on the loop's next
    // turn; when the loop ended first, or some other way, it is written here,
    // after an export in progress has been written too. The window, then the
    // application, join every worker they started as they go.
    window.on_close();
    return status;
}
