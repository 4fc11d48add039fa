#pragma once
// Hands notifications to the desktop's notification service
// (org.freedesktop.Notifications) over the session bus. Nothing here waits on
// the UI thread: the bus is connected on a worker, and each Notify is an
// asynchronous call with a timeout. When the service cannot be reached (no
// bus, no service, an error or no answer in time) the notification is given
// back through undelivered(), for the tray to show.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <thread>
#include <vector>

#include "app/ui_queue.hpp"

namespace ondrel {

class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    // How long a Notify call may go unanswered.
    static constexpr int CALL_TIMEOUT_MS = 5000;

    // `connect_bus` gives the bus to use, called once on a worker; by default
    // the session bus.
    explicit DesktopNotifier(std::function<QDBusConnection()> connect_bus = {},
                             QObject* parent = nullptr);
    // Waits for a connection attempt still in progress, which libdbus bounds.
    ~DesktopNotifier() override;
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    void notify(const Notification& notification);

  signals:
    // The service did not take the notification.
    void undelivered(const QString& summary, const QString& body);
    // The service took it and gave it this id; for tests and for nothing else.
    void delivered(uint id);

  private:
    enum class Bus { unknown, connecting, connected, absent };

    void _on_bus(bool connected);
    void _send(const Notification& notification);

    std::function<QDBusConnection()> connect_bus_;
    Bus bus_state_ = Bus::unknown;
    QDBusConnection bus_{QString()};
    // Notifications that came while the bus was being connected.
    std::vector<Notification> waiting_;
    std::jthread connector_;
};

}  // namespace ondrel
