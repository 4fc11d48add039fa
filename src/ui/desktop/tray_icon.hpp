#pragma once
// Ondrel's icon in the desktop's tray: the program's state in its tooltip,
// and a menu to show or hide the window, start or stop monitoring, scan once
// and quit.

#include <QString>
#include <QSystemTrayIcon>

class QAction;
class QMenu;

namespace ondrel {

class TrayIcon : public QSystemTrayIcon {
    Q_OBJECT
  public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // The tooltip, and whether the menu offers Start or Stop Monitoring.
    void show_state(const QString& tooltip, bool monitoring);
    // Whether the menu offers Show or Hide.
    void show_window_state(bool window_shown);

    QMenu* menu() const { return menu_; }

  signals:
    void show_hide_requested();
    void start_requested();
    void stop_requested();
    void scan_requested();
    void quit_requested();

  private:
    // The menu has no parent widget, so the icon owns it.
    QMenu* menu_;
    QAction* show_hide_;
    QAction* monitoring_;
    bool monitoring_on_ = false;
};

}  // namespace ondrel
