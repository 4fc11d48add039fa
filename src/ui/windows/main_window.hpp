#pragma once
// The main window: a shell over its parts. It shows an application core
// (OndrelApp) that outlives it and lays out the top bar, the statistic cards,
// the connection panel, the peer panel and the status line; it binds the
// controls to the core's operations, tells the user what they did, and drains
// the core's messages into the status line, the event log and the tables
// whenever the core posts some. While the core loads its store the window is
// up already: it shows how far the load has come and offers only what needs
// no store.

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/application.hpp"
#include "ui/models/table_columns.hpp"
#include "ui/widgets/peer_context_menu.hpp"

class QCheckBox;
class QComboBox;
class QCloseEvent;
class QGridLayout;
class QDateTime;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTimer;

namespace ondrel {

class ActivityWindow;
class ConnectionPanel;
class DesktopNotifier;
class TrayIcon;
class EventLogModel;
class FittedColumns;
class IntervalSpinBox;
class PeerDetailsWindow;
class PeerPanel;
class PolicyListWindow;
class StatisticsCards;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(OndrelApp& app, QWidget* parent = nullptr);
    ~MainWindow() override;

    OndrelApp& app() { return app_; }

    // What the window's controls show. The status line shows a result for a
    // few seconds (show_result) over its lasting text.
    QString status_text() const;
    // The lasting text of the status line: what the user did last, or the
    // state of the monitor. It ends a result shown over it.
    void set_status_text(const QString& text);
    // The result of an operation the user started (an export, notes saved, a
    // name looked up), shown in the status line for RESULT_TIME; then the
    // line shows its lasting text again, the newest one set meanwhile.
    void show_result(const QString& text);
    static constexpr std::chrono::milliseconds RESULT_TIME{5000};
    // Whether the monitor runs, as the status line shows it all the time:
    // "Monitoring every 5 s", "Stopping..." or "Stopped".
    QString monitor_state_text() const;
    QString theme() const { return theme_; }
    // The statistics the cards show.
    const Statistics& statistics() const;
    // What the settings controls hold now, for the core's settings operations.
    WindowSettings current_settings() const;

    // Adds a line on top of the event log (local time, newest first, 500 lines).
    void log_ui(const QString& message);
    EventLogModel* event_log() const { return log_model_; }

    // The window's message boxes, titled "Ondrel" with one OK button. Tests
    // replace it to answer without a dialog.
    std::function<void(QMessageBox::Icon, const QString&)> show_message;
    // The save dialog of "Export JSON": the chosen path, or "" when cancelled.
    // Tests replace it to answer without a dialog.
    std::function<QString()> ask_export_path;
    // Where that dialog starts at the time `now`: the exports folder of the
    // data directory, created when it is missing, and a name stamped with
    // the local time.
    QString suggested_export_path(const QDateTime& now) const;
    // A question with Yes and No, titled "Ondrel": true for Yes. Tests
    // replace it to answer without a dialog.
    std::function<bool(const QString&)> ask_confirmation;
    // A question with Remove and Cancel, titled "Ondrel": true for Remove.
    // Tests replace it to answer without a dialog.
    std::function<bool(const QString&)> ask_removal;
    // Tells the user why the store could not be loaded, as a start that
    // cannot open the data directory does, and ends the event loop with
    // status 1. Tests replace it.
    std::function<void(const QString&)> end_for_load_failure;

    // ---- the desktop: notifications and the tray (main_window_desktop.cpp) ----

    // Whether the desktop shows a tray: closing to the tray, and showing a
    // notification there that the notification service did not take, need
    // one. Tests replace it.
    std::function<bool()> tray_available;
    // Shows a notification as the tray icon's message. Tests replace it.
    std::function<void(const QString&, const QString&)> show_tray_message;
    TrayIcon* tray() const { return tray_; }
    DesktopNotifier* notifier() const { return notifier_; }

    // What turning "Kill Blocked" on does, as its confirmation and tooltip say.
    static const QString KILL_BLOCKED_TEXT;
    // What turning "Firewall blocks" on does and how to undo it, as its first
    // confirmation and its tooltip say.
    static const QString FIREWALL_BLOCKS_TEXT;
    // Whether the firewall holds a blocked peer's address, as the windows
    // show it: "at the firewall since 2027-01-05 02:31:07", "not at the
    // firewall", or "" while "Firewall blocks" is off.
    QString firewall_note(const std::string& ip) const;

  public slots:
    void start_monitoring();
    void stop_monitoring();
    // "Scan Now": applies the settings, then starts one cycle on a worker
    // and returns; the button stays disabled until the cycle has ended.
    void start_scan_now();
    void apply_settings();
    void toggle_theme();
    void apply_theme(bool initial = false);

    void apply_action_to_selected();
    PolicyListWindow* open_policies_window();
    PolicyListWindow* open_blocklist_window();
    // The one Activity window, opened or brought to the front.
    ActivityWindow* open_activity_window();
    // Everything found of the router, as a click on its part of the status
    // line shows it.
    void show_router_details();
    void open_selected_peer_details();
    // The details window of a stored peer, or nullptr (and a message) when
    // there is none.
    PeerDetailsWindow* open_peer_details(const QString& ip);
    void resolve_selected_peer();
    // A local address is named at once; any other is looked up by a worker
    // whose answer arrives as a message.
    void resolve_peer_name(const QString& ip);
    void export_json();

    // Shows the window in front and active, restored when it was minimized;
    // a second start of Ondrel asks for this. A closing window stays hidden.
    void bring_to_front();

    // Hides the window, stops the workers, lets a running export finish and
    // writes the store; safe to call more than once.
    void on_close();
    // Closes the window for a termination signal: nothing is asked, and notes
    // left unsaved in a Peer Details window are saved.
    void close_for_signal();
    // Closes the window even with "Close to tray" on: Ctrl+Q and the tray's Quit.
    void quit();
    // The tray's Show/Hide: a window hidden in the tray comes back in front.
    void toggle_shown();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // The "Notifications" and "Close to tray" check boxes at the end of the
    // status line, the notifier and the tray icon.
    void _add_desktop_controls(QGridLayout* status_line);
    void _announce(const Notification& notification);
    // The tray's tooltip and menu, from the monitor's state and the last scan.
    void _show_tray_state();
    void _show_scan_in_tray(const ScanComplete& complete);
    // With "Close to tray" on and a tray there, closing hides the window.
    bool _hide_in_tray();

    void _build_layout();
    QWidget* _build_top_bar();
    QWidget* _build_split_pane();
    QWidget* _build_status_line();
    void _bind_shortcuts();
    // The tables whose columns the user can size, by the names the
    // configuration keeps their widths under.
    std::vector<std::pair<std::string, FittedColumns*>> _sized_tables() const;
    // Gives the tables and the panes the user's layout, and saves it again
    // whenever the user changes it.
    void _restore_layout(const WindowLayout& layout);
    // Gives the tables and the panes that layout.
    void _show_layout(const WindowLayout& layout);
    // The column widths and the pane split that the user set.
    WindowLayout _current_layout() const;
    // Puts the window where it was closed, on a screen that is there.
    void _show_place(const std::optional<WindowPlace>& place);
    // Takes the window's place and size, to be kept when it closes.
    void _remember_place();
    void _store_layout();
    // Saves a change of the layout that still waits for its timer.
    void _store_pending_layout();
    QString _ask_export_path();

    // The settings controls set from the stored settings.
    void _show_settings(const WindowSettings& settings);
    // While the store loads: how far it has come, in the status line and
    // its progress bar.
    void _show_loading(const LoadProgress& progress);
    // The controls whose operations need the store, which are off while it
    // loads. Start is not among them: pressed then, it starts the monitor
    // once the store is ready.
    void _set_store_controls_enabled(bool on);
    // What follows once the store is ready, at once when it was loaded before
    // the window was built: the first start-up step, the tables filled, the
    // controls on, and the monitor started when the user asked for it.
    void _on_store_ready();
    void _on_load_failed(const QString& text);

    // Queued on the window's thread when the core posts messages.
    void _on_messages_posted();
    void _drain_messages();
    void _handle_message(const UiMessage& message);
    // The monitor's news (a scan's result, a failure): the lasting text of
    // the status line, shown once a result over it is gone.
    void _set_lasting_status(const QString& text);
    // What the status line shows now: the result, or the lasting text.
    void _show_status();
    // `text` in the status line until the next result or status replaces it:
    // a lookup that is still on its way.
    void _show_pending(const QString& text);
    void _show_resolved_name(const QString& ip, const QString& name);
    // A name lookup's answer, also in the details window of its address.
    void _show_lookup_answer(const QString& ip, const QString& text);
    // The open details window of a peer, or nullptr.
    PeerDetailsWindow* _details_window(const QString& ip) const;
    void _save_notes(PeerDetailsWindow* window);
    // Closes the open Peer Details windows before the main window goes:
    // false when the user kept one open to go on with its notes.
    bool _close_peer_details();
    void _show_export_result(const QString& path, const std::optional<std::string>& failure);

    // The router label, from what the application last found.
    void _show_router_status();
    // The interval field shows the interval that applying the settings stored.
    void _show_interval_reading(const IntervalReading& reading);
    // Start and Stop offered as the monitor's state allows, and the state in
    // the status line.
    void _show_monitor_state();
    void _store_monitor_on_start(bool on);
    // "Keep history": the stored bound, and the user's choice of one. A
    // narrower bound is counted first, and stored once the user agrees to
    // what it removes.
    void _show_history_days(std::int64_t days);
    void _store_history_days(int index);
    void _on_history_counted(const HistoryCounted& counted);
    void _apply_history_days(std::int64_t days);
    // Says in the status line why a typed interval was not taken.
    void _refuse_interval(const QString& typed);
    // "Kill Blocked" clicked: turning it on is confirmed once per run.
    void _on_kill_blocked_clicked(bool on);
    // "Firewall blocks" (main_window_firewall.cpp): its check box, turning it
    // on confirmed the first time ever, and what the helper reported.
    QCheckBox* _build_firewall_check();
    void _connect_firewall();
    void _on_firewall_blocks_clicked(bool on);
    void _on_firewall_events();
    // The windows show the firewall's state anew.
    void _show_firewall_state();
    // The two tables whose rows stand for peers: the action row's buttons act
    // on the one the user last selected rows in.
    enum class PeerSource { connections, peers };
    // The context menus of both tables, and which was last selected in.
    void _bind_peer_actions();
    PeerMenuHandlers _menu_handlers(std::function<std::vector<ActionTarget>()> targets,
                                    std::function<QStringList()> ips);
    std::vector<ActionTarget> _selected_targets(PeerSource source) const;
    // The peer addresses of a table's selection, each once.
    QStringList _selected_ips(PeerSource source) const;
    // Those of the last table selected in, or none and "Select a connection
    // first." ("Select a peer first." for the peer table).
    QStringList _selected_ips_or_tell();
    void _tell_nothing_selected();
    // The one way an action is given, from any table or window: applied,
    // logged per peer, and shown in the tables and the open windows.
    void _apply_action(const std::vector<ActionTarget>& targets, const QString& action);
    PolicyListWindow* _open_list_window(
        QPointer<PolicyListWindow>& open, const QString& title, QSize size,
        std::span<const TableColumn> columns,
        std::function<std::vector<std::vector<std::string>>()> rows);

    OndrelApp& app_;
    EventLogModel* log_model_ = nullptr;
    // Set while the application loads its store.
    bool loading_ = false;
    // Start was pressed while the store loaded.
    bool start_when_loaded_ = false;
    // The user changed the layout while the store loaded, which could not be
    // stored then.
    bool layout_changed_while_loading_ = false;
    // Off while the store loads; the panels have their own.
    std::vector<QWidget*> store_controls_;
    QProgressBar* load_progress_ = nullptr;
    // Set once the window is closing: messages are no longer shown.
    bool closing_ = false;
    bool closing_for_signal_ = false;
    QString theme_;
    QString status_text_;
    // The result shown over status_text_, empty when none; the timer takes it
    // away.
    QString result_text_;
    QTimer* result_timer_ = nullptr;

    ConnectionPanel* connections_ = nullptr;
    PeerPanel* peers_ = nullptr;
    StatisticsCards* statistics_ = nullptr;
    QSplitter* split_ = nullptr;
    // The panes' widths, once the user has moved the divider between them.
    std::optional<std::pair<int, int>> pane_split_;
    // As read at start-up, for the older readers of the file.
    std::optional<std::vector<std::string>> shown_peer_columns_;
    // Where the window was when it closed, or as it opened.
    std::optional<WindowPlace> window_place_;
    std::optional<WindowPlace> opened_place_;
    // A drag changes the layout at every pixel: it is saved once the user
    // has let it be for a moment.
    QTimer* layout_save_timer_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* scan_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    bool export_running_ = false;
    std::jthread export_worker_;
    // Why the last export failed; set by its worker, read once it is joined.
    std::optional<std::string> export_failure_;
    IntervalSpinBox* interval_spin_ = nullptr;
    QCheckBox* only_i2p_check_ = nullptr;
    QCheckBox* auto_save_check_ = nullptr;
    QCheckBox* kill_blocked_check_ = nullptr;
    // Set once the user has agreed to Kill Blocked, or it was on at start-up.
    bool kill_blocked_confirmed_ = false;
    QCheckBox* firewall_blocks_check_ = nullptr;
    // Set once the user has chosen, on or off: the first turning on asks.
    bool firewall_blocks_chosen_ = false;
    QCheckBox* router_aware_check_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* monitor_state_label_ = nullptr;
    QCheckBox* monitor_on_start_check_ = nullptr;
    // Each item's data is its number of days; 0 keeps the history forever.
    QComboBox* history_days_combo_ = nullptr;
    // The bound being counted before the user is asked; 0 for none.
    std::int64_t counting_history_days_ = 0;
    // What was found of the router; every port and where it looked in its tooltip.
    QLabel* router_label_ = nullptr;
    PeerSource last_selected_ = PeerSource::connections;
    // The secondary windows while they are open; each goes away when closed.
    // A button for one that is open raises it rather than opening another.
    QPointer<ActivityWindow> activity_window_;
    QPointer<PolicyListWindow> policies_window_;
    QPointer<PolicyListWindow> blocklist_window_;
    std::map<QString, QPointer<PeerDetailsWindow>> details_windows_;
    bool closed_ = false;

    QCheckBox* notifications_check_ = nullptr;
    QCheckBox* close_to_tray_check_ = nullptr;
    DesktopNotifier* notifier_ = nullptr;
    TrayIcon* tray_ = nullptr;
    // Set by quit(): this close ends the program whatever "Close to tray" says.
    bool quitting_ = false;
    // The last scan's figures, for the tray's tooltip.
    std::int64_t tray_connections_ = 0;
    std::int64_t tray_blocked_ = 0;
};

}  // namespace ondrel
