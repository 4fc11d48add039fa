#include "ui/desktop/raise_requests.hpp"

#include <QByteArray>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace ondrel {

namespace {

constexpr qint64 REQUEST_SIZE = static_cast<qint64>(sizeof(RAISE_REQUEST) - 1);
// A client that has not sent its request by then is dropped.
constexpr int CLIENT_TIMEOUT_MS = 2000;

QString socket_name(const std::filesystem::path& path) {
    return QFile::decodeName(path.c_str());
}

// Whether the other end of the connection runs under this process's account.
bool from_this_user(const QLocalSocket& client) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    return ::getsockopt(static_cast<int>(client.socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                        &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
}

void drop(QLocalSocket* client) {
    client->abort();
    client->deleteLater();
}

}  // namespace

std::filesystem::path raise_socket_path(const DataPaths& paths) {
    return paths.base_dir / RAISE_SOCKET_NAME;
}

RaiseListener::RaiseListener(const std::filesystem::path& path, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)) {
    // Qt makes the socket in a private temporary directory, sets these
    // permissions and only then moves it into place.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socket_name(path));
    connect(server_, &QLocalServer::newConnection, this, &RaiseListener::_accept_connections);
    server_->listen(socket_name(path));
}

RaiseListener::~RaiseListener() = default;

bool RaiseListener::listening() const {
    return server_->isListening();
}

QString RaiseListener::failure() const {
    return server_->errorString();
}

void RaiseListener::_accept_connections() {
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        if (!from_this_user(*client)) {
            drop(client);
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
