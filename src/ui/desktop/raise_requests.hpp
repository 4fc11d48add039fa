#pragma once
// A second start of Ondrel brings the running one's window to the front. The
// running Ondrel listens on a local socket beside its instance lock, in the
// user's own data directory; a second start that finds the lock held sends it
// one fixed request and ends.
//
// Nobody else may raise the window or talk to the program this way: the data
// directory is the user's alone (mode 0700), the socket is made with owner-only
// permissions, a connection from another account is dropped at once, and a
// connection is read for the one short request only, then closed.
//
// The socket stays while the program runs, whatever comes: with no descriptor
// left for a connection (EMFILE, ENFILE), accepting pauses for a moment and
// the connections wait in the queue.

#include <QObject>
#include <QString>

#include <filesystem>

#include "core/json_files.hpp"

class QLocalSocket;
class QSocketNotifier;
class QTimer;

namespace ondrel {

inline constexpr char RAISE_SOCKET_NAME[] = "ondrel.socket";
// What a second start sends: the whole of the protocol.
inline constexpr char RAISE_REQUEST[] = "raise\n";

// ~/.local/share/ondrel/ondrel.socket for the given paths.
std::filesystem::path raise_socket_path(const DataPaths& paths);

class RaiseListener : public QObject {
    Q_OBJECT
  public:
    // Listens at `path`. Only the holder of the instance lock may: it
    // replaces a socket that an Ondrel which ended without closing left
    // there. When the socket cannot be made (a path too long for a socket,
    // say), a second start simply finds nobody to ask.
    explicit RaiseListener(const std::filesystem::path& path, QObject* parent = nullptr);
    ~RaiseListener() override;
    RaiseListener(const RaiseListener&) = delete;
    RaiseListener& operator=(const RaiseListener&) = delete;

    bool listening() const { return listen_fd_ >= 0; }
    // Why listening failed, for the message on stderr.
    QString failure() const { return failure_; }
    // How often accepting paused for want of a descriptor.
    int accept_pauses() const { return accept_pauses_; }

  signals:
    // A second start of this user asked for the window.
    void raise_requested();

  private:
    void _listen(const std::filesystem::path& path);
    void _accept_connections();
    void _read_request(QLocalSocket* client);

    std::filesystem::path path_;
    int listen_fd_ = -1;
    QString failure_;
    QSocketNotifier* incoming_ = nullptr;
    // Turns accepting on again after a pause.
    QTimer* resume_ = nullptr;
    int accept_pauses_ = 0;
};

// Asks the Ondrel listening at `path` to raise its window. Gives whether the
// request was delivered; waits at most `timeout_ms` for each step.
bool request_raise(const std::filesystem::path& path, int timeout_ms = 2000);

}  // namespace ondrel
