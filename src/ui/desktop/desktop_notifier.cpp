/*
 * Sends each notification as an asynchronous D-Bus call and reports the outcome by signal. The
 * first notify() starts a worker that opens the bus; until _on_bus() arrives through the event
 * loop, notifications collect in waiting_. The members bus_, bus_state_ and waiting_ have no lock:
 * the worker leaves them alone and posts its result, so notify() must be called on this object's
 * own thread.
 */
#include "ui/desktop/desktop_notifier.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <utility>

#include "ui/models/qt_text.hpp"

namespace ondrel {

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

DesktopNotifier::DesktopNotifier(std::function<QDBusConnection()> connect_bus, QObject* parent)
    : QObject(parent), connect_bus_(std::move(connect_bus)) {
    if (!connect_bus_) {
        connect_bus_ = [] { return QDBusConnection::sessionBus(); };
    }
}

DesktopNotifier::~DesktopNotifier() {
    // The worker posts to `this`, so it has to end while the object is still whole. A result still
    // queued by then is discarded together with the object.
    if (connector_.joinable()) {
        connector_.join();
    }
}

void DesktopNotifier::notify(const Notification& notification) {
    switch (bus_state_) {
        case Bus::connected:
            _send(notification);
            return;
        case Bus::absent:
            emit undelivered(to_qt(notification.summary), to_qt(notification.body));
            return;
        case Bus::connecting:
            waiting_.push_back(notification);
            return;
        case Bus::unknown:
            break;
    }
    // Connecting to the bus blocks until the bus answers, or until libdbus
    // gives up on a bus that does not: never on the window's thread.
    bus_state_ = Bus::connecting;
    waiting_.push_back(notification);
    // The worker gets its own copy of the connect function and so reads no member.
    connector_ = std::jthread([this, connect = connect_bus_] {
        QDBusConnection bus = connect();
        const bool connected = bus.isConnected();
        QMetaObject::invokeMethod(
            this,
            [this, bus, connected] {
                bus_ = bus;
                _on_bus(connected);
            },
            Qt::QueuedConnection);
    });
}

void DesktopNotifier::_on_bus(bool connected) {
    // Posting this call was the worker's last step, so the join hardly waits.
    if (connector_.joinable()) {
        connector_.join();
    }
    bus_state_ = connected ? Bus::connected : Bus::absent;
    // The state is settled by now, so notify() sends each one or gives it back and queues none
    // again.
    for (const Notification& notification : std::exchange(waiting_, {})) {
        notify(notification);
    }
}

void DesktopNotifier::_send(const Notification& notification) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, QStringLiteral("Notify"));
    const QString summary = to_qt(notification.summary);
    const QString body = to_qt(notification.body);
    // Most services read the body as markup: a process name is text.
    call << QStringLiteral("Ondrel") << uint(0) << QStringLiteral("ondrel") << summary
         << body.toHtmlEscaped() << QStringList()
         << QVariantMap{{QStringLiteral("desktop-entry"), QStringLiteral("ondrel")}} << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, CALL_TIMEOUT_MS), this);
    // The lambda keeps the unescaped texts, because undelivered() passes on plain text. A call
    // that times out finishes as an error too.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    emit undelivered(summary, body);
                } else {
                    emit delivered(reply.value());
                }
            });
}

}  // namespace ondrel
