#include "ui/desktop/raise_requests.hpp"

#include <QByteArray>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace ondrel {

namespace {

constexpr qint64 REQUEST_SIZE = static_cast<qint64>(sizeof(RAISE_REQUEST) - 1);
// A client that has not sent its request by then is dropped.
constexpr int CLIENT_TIMEOUT_MS = 2000;
// With no descriptor left for a connection, accepting waits this long before
// it tries again; the connections wait in the socket's queue meanwhile.
constexpr int ACCEPT_PAUSE_MS = 200;

QString socket_name(const std::filesystem::path& path) {
    return QFile::decodeName(path.c_str());
}

// Whether the other end of the connection runs under this process's account.
bool from_this_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
}

void drop(QLocalSocket* client) {
    client->abort();
    client->deleteLater();
}

QString error_text(const char* step, int error) {
    return QString::fromUtf8(step) + ": " +
           QString::fromStdString(std::system_category().message(error));
}

bool socket_address(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return true;
}

}  // namespace

std::filesystem::path raise_socket_path(const DataPaths& paths) {
    return paths.base_dir / RAISE_SOCKET_NAME;
}

RaiseListener::RaiseListener(const std::filesystem::path& path, QObject* parent)
    : QObject(parent), path_(path) {
    _listen(path);
    if (listen_fd_ < 0) {
        return;
    }
    incoming_ = new QSocketNotifier(listen_fd_, QSocketNotifier::Read, this);
    connect(incoming_, &QSocketNotifier::activated, this, &RaiseListener::_accept_connections);
    resume_ = new QTimer(this);
    resume_->setSingleShot(true);
    resume_->setInterval(ACCEPT_PAUSE_MS);
    connect(resume_, &QTimer::timeout, this, [this] {
        incoming_->setEnabled(true);
        _accept_connections();
    });
}

RaiseListener::~RaiseListener() {
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

void RaiseListener::_listen(const std::filesystem::path& path) {
    // The socket is made in a private directory beside its place, given its
    // owner-only permissions and only then moved into place, over one that
    // an Ondrel which ended without closing left there.
    std::string private_dir = (path.parent_path() / ".ondrel-socket-XXXXXX").string();
    if (::mkdtemp(private_dir.data()) == nullptr) {
        failure_ = error_text("could not make the socket", errno);
        return;
    }
    const std::filesystem::path made = std::filesystem::path(private_dir) / "socket";
    sockaddr_un address{};
    sockaddr_un final_address{};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int error = 0;
    if (fd < 0) {
        error = errno;
    } else if (!socket_address(made, address) || !socket_address(path, final_address)) {
        error = ENAMETOOLONG;
    } else if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
               ::chmod(made.c_str(), S_IRWXU) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
               ::rename(made.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    std::error_code ignored;
    std::filesystem::remove(made, ignored);
    ::rmdir(private_dir.c_str());
    if (error != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        failure_ = error_text("could not listen", error);
        return;
    }
    listen_fd_ = fd;
}

void RaiseListener::_accept_connections() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors (EMFILE, ENFILE) or of memory: the
                // connection stays queued, and accepting waits a moment
                // rather than spinning. The socket is never given up.
                ++accept_pauses_;
                incoming_->setEnabled(false);
                resume_->start();
            }
            return;
        }
        if (!from_this_user(fd)) {
            ::close(fd);
            continue;
        }
        auto* client = new QLocalSocket(this);
        if (!client->setSocketDescriptor(fd)) {
            ::close(fd);
            client->deleteLater();
            continue;
        }
        // Nothing beyond the request is ever buffered.
        client->setReadBufferSize(REQUEST_SIZE);
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { _read_request(client); });
        QTimer::singleShot(CLIENT_TIMEOUT_MS, client, [client] { drop(client); });
        _read_request(client);
    }
}

void RaiseListener::_read_request(QLocalSocket* client) {
    const QByteArray received = client->peek(REQUEST_SIZE);
    if (std::memcmp(received.constData(), RAISE_REQUEST, static_cast<size_t>(received.size())) !=
        0) {
        drop(client);  // not the request, however it goes on
        return;
    }
    if (received.size() < REQUEST_SIZE) {
        return;  // the rest is on its way
    }
    drop(client);
    emit raise_requested();
}

bool request_raise(const std::filesystem::path& path, int timeout_ms) {
    QLocalSocket socket;
    socket.connectToServer(socket_name(path));
    if (!socket.waitForConnected(timeout_ms)) {
        return false;
    }
    socket.write(RAISE_REQUEST, REQUEST_SIZE);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeout_ms)) {
            return false;
        }
    }
    socket.disconnectFromServer();
    return true;
}

}  // namespace ondrel
