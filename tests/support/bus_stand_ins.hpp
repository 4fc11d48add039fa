#pragma once
// Stand-ins for the desktop's services on the session bus of a test run under
// dbus-run-session, made with python3-dbusmock: the notification service
// (its notification_daemon template, or one that never answers) and the tray's
// StatusNotifierWatcher.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>
#include <QVariantMap>

#include <vector>

namespace ondrel::testing {

inline const QString NOTIFICATIONS_SERVICE = QStringLiteral("org.freedesktop.Notifications");
inline const QString NOTIFICATIONS_PATH = QStringLiteral("/org/freedesktop/Notifications");
inline const QString WATCHER_SERVICE = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString WATCHER_PATH = QStringLiteral("/StatusNotifierWatcher");

// One call as a stand-in recorded it: its arguments.
using RecordedCall = QVariantList;

// One Notify call as the stand-in service recorded it.
struct NotifyCall {
    QString app_name;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
};

// A dbusmock service, started for the stand-in's lifetime.
class StandInService {
  public:
    // `arguments` after "python3 -m dbusmock --session": a template, or the
    // bus name, object path and interface of an empty mock.
    StandInService(const QString& name, const QString& path, const QStringList& arguments)
        : name_(name), path_(path) {
        // Debian's python3, for which python3-dbusmock is installed.
        process_.start(QStringLiteral("/usr/bin/python3"),
                       QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"),
                                   QStringLiteral("--session")} +
                           arguments);
    }
    ~StandInService() {
        // Killed: a stand-in that never answers does not take SIGTERM either.
        process_.kill();
        process_.waitForFinished();
    }
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    // The notification service of the notification_daemon template, which
    // answers every Notify with a new id.
    static StandInService notification_daemon() {
        return StandInService(
            NOTIFICATIONS_SERVICE, NOTIFICATIONS_PATH,
            {QStringLiteral("--template"), QStringLiteral("notification_daemon")});
    }

    bool wait_until_registered() const {
        return QTest::qWaitFor([this] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(name_).value();
        });
    }

    // Adds a method whose body is the Python `code`; gives whether it was added.
    bool add_method(const QString& interface, const QString& method, const QString& in_signature,
                    const QString& out_signature, const QString& code) const {
        return call_mock(QStringLiteral("AddMethod"),
                         {interface, method, in_signature, out_signature, code})
                   .type() == QDBusMessage::ReplyMessage;
    }
    bool add_property(const QString& interface, const QString& property,
                      const QVariant& value) const {
        return call_mock(QStringLiteral("AddProperty"),
                         {interface, property, QVariant::fromValue(QDBusVariant(value))})
                   .type() == QDBusMessage::ReplyMessage;
    }

    // The calls of `method` so far, oldest first.
    std::vector<RecordedCall> calls(const QString& method) const {
        const QDBusMessage reply = call_mock(QStringLiteral("GetMethodCalls"), {method});
        std::vector<RecordedCall> calls;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return calls;
        }
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 time = 0;
            RecordedCall arguments;
            list.beginStructure();
            list >> time;
            list.beginArray();
            while (!list.atEnd()) {
                QDBusVariant argument;
                list >> argument;
                arguments << argument.variant();
            }
            list.endArray();
            list.endStructure();
            calls.push_back(arguments);
        }
        list.endArray();
        return calls;
    }

    std::vector<NotifyCall> notify_calls() const {
        std::vector<NotifyCall> notifies;
        for (const RecordedCall& arguments : calls(QStringLiteral("Notify"))) {
            NotifyCall call;
            call.app_name = arguments.value(0).toString();
            call.icon = arguments.value(2).toString();
            call.summary = arguments.value(3).toString();
            call.body = arguments.value(4).toString();
            call.hints = qdbus_cast<QVariantMap>(arguments.value(6).value<QDBusArgument>());
            notifies.push_back(call);
        }
        return notifies;
    }

  private:
    // A call of dbusmock's own interface. Sent as a plain message, for a
    // QDBusInterface would introspect the object and keep what it found,
    // before the methods and properties added here, for every QDBusInterface
    // of this program, Qt's own included.
    QDBusMessage call_mock(const QString& method, const QVariantList& arguments) const {
        QDBusMessage call = QDBusMessage::createMethodCall(
            name_, path_, QStringLiteral("org.freedesktop.DBus.Mock"), method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call);
    }

    QString name_;
    QString path_;
    QProcess process_;
};

}  // namespace ondrel::testing
