// A second start raises the running window: the real listener over a socket
// in a temporary data directory, asked by the same function a second start
// calls, and by clients that send anything else, which raise nothing.

#include <QApplication>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cstring>

#include <filesystem>
#include <memory>

#include "support/window_support.hpp"
#include "ui/desktop/raise_requests.hpp"

using namespace ondrel;
using namespace ondrel::testing;

namespace {

// How many descriptors this process has open.
std::size_t open_descriptors() {
    std::size_t count = 0;
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(listing)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(listing);
    }
    return count;
}

// The running window, minimized, with another window of the desktop in front.
struct RunningWindow : TestWindow {
    std::unique_ptr<RaiseListener> listener;
    QWidget other;

    RunningWindow() {
        open();
        listener = std::make_unique<RaiseListener>(raise_socket_path(home.paths));
        QObject::connect(listener.get(), &RaiseListener::raise_requested, window.get(),
                         &MainWindow::bring_to_front);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->showMinimized();
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
    }
    QString socket() const { return QString::fromStdString(raise_socket_path(home.paths)); }
    bool raised() const {
        return !window->isMinimized() && QApplication::activeWindow() == window.get();
    }
};

}  // namespace

class TestRaiseRequests : public QObject {
    Q_OBJECT

  private slots:
    // The socket lies beside the instance lock and only its owner may use it;
    // one left behind by an Ondrel that ended without closing is replaced.
    void socket_is_the_users_alone_data() {
        QTest::addColumn<bool>("left_behind");
        QTest::newRow("first start") << false;
        QTest::newRow("socket left behind") << true;
    }
    void socket_is_the_users_alone() {
        QFETCH(bool, left_behind);
        Home home;
        ensure_dirs(home.paths);
        const std::filesystem::path path = raise_socket_path(home.paths);
        QCOMPARE(path.parent_path(), home.paths.base_dir);
        if (left_behind) {
            // What a crash leaves: the socket's file, with nobody listening.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
            ::close(fd);
            QVERIFY(std::filesystem::is_socket(path));
        }
        RaiseListener listener(path);
        QVERIFY2(listener.listening(), qPrintable(listener.failure()));
        struct stat info {};
        QCOMPARE(::lstat(path.c_str(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_mode & 077, 0u);
        QCOMPARE(info.st_uid, ::geteuid());
        QSignalSpy asked(&listener, &RaiseListener::raise_requested);
        QVERIFY(request_raise(path));
        QTRY_COMPARE(asked.count(), 1);
    }

    // What a second start sends raises the window, as often as it comes.
    void second_start_raises_the_running_window() {
        RunningWindow running;
        QVERIFY(!running.raised());
        QVERIFY(request_raise(raise_socket_path(running.home.paths)));
        QTRY_VERIFY(running.raised());

        running.window->showMinimized();
        running.other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&running.other));
        QVERIFY(request_raise(raise_socket_path(running.home.paths)));
        QTRY_VERIFY(running.raised());
    }

    // Anything but the request is dropped unread: the connection is closed
    // and the window stays where it is. A later request still works.
    void other_input_raises_nothing_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("another word") << QByteArray("hello\n");
        QTest::newRow("the request in capitals") << QByteArray("RAISE\n");
        QTest::newRow("the request without its end") << QByteArray("raisex");
        QTest::newRow("a megabyte") << QByteArray(1 << 20, 'r');
        QTest::newRow("nothing at all") << QByteArray();
    }
    void other_input_raises_nothing() {
        QFETCH(QByteArray, sent);
        RunningWindow running;
        QSignalSpy asked(running.listener.get(), &RaiseListener::raise_requested);
        QLocalSocket client;
        client.connectToServer(running.socket());
        QVERIFY(client.waitForConnected(2000));
        client.write(sent);
        // Closed by the listener: at once, or when it has waited long enough.
        QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(asked.count(), 0);
        QVERIFY(!running.raised());

        QVERIFY(request_raise(raise_socket_path(running.home.paths)));
        QTRY_VERIFY(running.raised());
        QCOMPARE(asked.count(), 1);
    }

    // A request split over two writes is still the request.
    void request_in_pieces_raises() {
        RunningWindow running;
        QLocalSocket client;
        client.connectToServer(running.socket());
        QVERIFY(client.waitForConnected(2000));
        client.write("rai");
        QVERIFY(client.waitForBytesWritten(2000));
        QTest::qWait(50);
        QVERIFY(!running.raised());
        client.write("se\n");
        QTRY_VERIFY(running.raised());
    }

    // More connections at once than descriptors are left: the listener
    // pauses and goes on, the socket stays in place, and once the storm has
    // passed a second start raises the window as ever.
    void survives_running_out_of_descriptors() {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers test memory through a pipe of their own before they
        // read it, which a process out of descriptors cannot make: every
        // virtual call would be reported then.
        QSKIP("the sanitizers need descriptors of their own");
#endif
        RunningWindow running;
        const std::filesystem::path path = raise_socket_path(running.home.paths);
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &before), 0);
        rlimit lowered = before;
        lowered.rlim_cur = static_cast<rlim_t>(open_descriptors() + 16);
        QVERIFY(lowered.rlim_cur <= before.rlim_cur);

        // A child of its own limit opens the connections and holds them
        // until its pipe closes.
        int release[2];
        int opened[2];
        QCOMPARE(::pipe(release), 0);
        QCOMPARE(::pipe(opened), 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(release[1]);
            ::close(opened[0]);
            ::setrlimit(RLIMIT_NOFILE, &before);
            for (int i = 0; i < 200; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (fd >= 0) {
                    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
                }
            }
            char byte = 'x';
            [[maybe_unused]] ssize_t told = ::write(opened[1], &byte, 1);
            [[maybe_unused]] ssize_t released = ::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(release[0]);
        ::close(opened[1]);
        char byte = 0;
        QCOMPARE(::read(opened[0], &byte, 1), ssize_t{1});
        ::close(opened[0]);

        QTRY_VERIFY(running.listener->accept_pauses() >= 2);
        struct stat info {};
        const bool socket_kept = ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
        const bool listening = running.listener->listening();

        ::close(release[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &before), 0);
        QVERIFY(socket_kept);
        QVERIFY(listening);
        QVERIFY(!running.raised());
        QVERIFY(request_raise(path));
        QTRY_VERIFY(running.raised());
    }

    // No Ondrel listens: the second start is told so and goes on to end.
    void nobody_to_ask() {
        Home home;
        ensure_dirs(home.paths);
        QVERIFY(!request_raise(raise_socket_path(home.paths), 200));
    }

  private:
    ScopedHome home_;
};

QTEST_MAIN(TestRaiseRequests)
#include "raise_requests.moc"
