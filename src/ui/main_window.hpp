#pragma once
// The main window: the visual half of the application. It owns the
// application core (OndrelApp), builds every widget once, binds the controls to
// the core's operations, and drains the core's UI queue every 250 ms into the
// status line, the event log and the tables.

#include <QMainWindow>
#include <QMessageBox>
#include <QString>

#include <array>
#include <functional>
#include <system_error>
#include <vector>

#include "app/application.hpp"
#include "ui/connection_view.hpp"

class QCheckBox;
class QCloseEvent;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTimer;
class QTreeView;

namespace ondrel {

class ChoiceComboBox;
class ConnectionTableModel;
class EventLogModel;
class IntervalSpinBox;
class PeerDetailsWindow;
class PeerTableModel;
class PolicyListWindow;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr int POLL_INTERVAL_MS = 250;

    explicit MainWindow(DataPaths paths = default_paths(), QWidget* parent = nullptr);
    ~MainWindow() override;

    OndrelApp& app() { return app_; }

    // Values shown (and, for inputs, edited) by the window's controls.
    QString status_text() const;
    void set_status_text(const QString& text);
    QString scan_interval() const;  // the spin box's text, as typed
    bool only_i2p_var() const;
    bool auto_save_var() const;
    bool kill_blocked_var() const;
    QString theme_var() const { return theme_var_; }
    void set_theme_var(const QString& theme) { theme_var_ = theme; }
    QString filter_var() const;
    QString state_filter_var() const;
    QString process_filter_var() const;
    QString class_filter_var() const;
    QString selected_action_var() const;
    // Shows `text` in the action drop-down even when it is none of its entries.
    void set_selected_action(const QString& text);
    Statistics statistics() const;
    void set_statistics(const Statistics& statistics);
    // What the settings controls hold now, for the core's settings operation.
    WindowSettings current_settings() const;

    // Adds a line on top of the event log (local time, newest first, 500 lines).
    void log_ui(const QString& message);
    EventLogModel* event_log() const { return log_model_; }

  public slots:
    void start_monitoring();
    void stop_monitoring();
    // "Scan Now": one foreground scan cycle, which applies the settings first.
    void scan_once();
    void apply_settings();
    void toggle_theme();
    void apply_theme(bool initial = false);

    // The filter drop-downs' lists, the connection table with the statistics,
    // and the peer table, from the core's records index and stored peers.
    void refresh_filter_values();
    void apply_filter();
    void refresh_peer_tree();

    // Stops the worker and writes the store; safe to call more than once.
    void on_close();

    // ---- Connection table, peer views, actions, policy windows, names, export ----
    // (bodies in connection_table.cpp, peer_views.cpp, policy_windows.cpp,
    // name_and_export.cpp and main_window_connections.cpp)
  public slots:
    // Empties the filter field, puts the drop-downs back on "All ..." and rebuilds.
    void clear_filter();
    // Reorders the current rows by one column, stably; the column's heading
    // then sorts the other way at its next click.
    void sort_connection_tree(int column, bool reverse);
    // Presets the action drop-down with the stored action of the selected peer.
    void on_connection_select();
    void apply_action_to_selected();
    PolicyListWindow* open_policies_window();
    PolicyListWindow* open_blocklist_window();
    void open_selected_peer_details();
    void open_peer_tree_details();
    // The details window of a stored peer, or nullptr (and a message) when
    // there is none.
    PeerDetailsWindow* open_peer_details(const QString& ip);
    void resolve_selected_peer();
    // A local address is named at once; any other is looked up by a worker
    // whose answer arrives through the UI queue.
    void resolve_peer_name(const QString& ip);
    void export_json();

  public:
    // The records of the index that pass the four filters, in index order.
    std::vector<RecordPtr> filtered_records() const;
    void update_statistics(const std::vector<RecordPtr>& records);
    // The record behind the selected row of the connection table, or nullptr.
    RecordPtr selected_connection();
    void _save_notes_from_window(const QString& ip, QPlainTextEdit* notes_widget);

    // The window's message boxes, titled "Ondrel" with one OK button. Tests
    // replace it to answer without a dialog.
    std::function<void(QMessageBox::Icon, const QString&)> show_message;
    // The save dialog of "Export JSON": the chosen path, or "" when cancelled.
    // Tests replace it to answer without a dialog.
    std::function<QString()> ask_export_path;

  private:
    void _connect_table_views();
    void _on_heading_clicked(int column);
    QString _ask_export_path();

    // Per heading, whether its next click sorts descending; kept for the whole run.
    std::array<bool, CONNECTION_COLUMN_COUNT> next_sort_reverse_{};
    // ---- end of the connection table block ----

  public:
    // Widgets the table, peer and policy views plug into.
    QTreeView* conn_tree = nullptr;
    QTreeView* peer_tree = nullptr;
    QTreeView* log_tree = nullptr;
    ConnectionTableModel* conn_model = nullptr;
    PeerTableModel* peer_model = nullptr;
    QLineEdit* filter_entry = nullptr;
    ChoiceComboBox* state_combo = nullptr;
    ChoiceComboBox* process_combo = nullptr;
    ChoiceComboBox* class_combo = nullptr;
    ChoiceComboBox* action_combo = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* policies_button = nullptr;
    QPushButton* blocklist_button = nullptr;
    QPushButton* apply_action_button = nullptr;
    QPushButton* peer_details_button = nullptr;
    QPushButton* resolve_button = nullptr;
    QPushButton* refresh_peers_button = nullptr;

    // The top bar's own controls.
    QPushButton* start_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* scan_button = nullptr;
    QPushButton* theme_button = nullptr;
    IntervalSpinBox* interval_spin = nullptr;
    QCheckBox* only_i2p_check = nullptr;
    QCheckBox* auto_save_check = nullptr;
    QCheckBox* kill_blocked_check = nullptr;
    QLabel* version_label = nullptr;
    // The values of the six statistic cards.
    QLabel* stats_total = nullptr;
    QLabel* stats_established = nullptr;
    QLabel* stats_peers = nullptr;
    QLabel* stats_listeners = nullptr;
    QLabel* stats_unknown = nullptr;
    QLabel* stats_reconnects = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _configure_style();
    void _build_layout();
    QWidget* _build_top_bar();
    QWidget* _build_statistics_row();
    QSplitter* _build_split_pane();
    QWidget* _build_left_pane();
    QWidget* _build_right_pane();
    QWidget* _build_status_line();
    // One statistic card in row 0 of `parent`; gives the label that shows the value.
    QLabel* _stat_card(QGridLayout* parent, int column, const QString& name);
    void _bind_shortcuts();
    void _populate_existing_peers();

    void _schedule_ui_poll();
    void _handle_ui_event(const UiMessage& message);
    // Stores a looked-up name, then shows it in the tables, the status line and the log.
    void _apply_resolved_name(const QString& ip, const QString& name);
    void _show_resolved_name(const QString& ip, const QString& name);

    // The spin box shows 5 again when what was typed was no number.
    void _show_interval_reading(const IntervalReading& reading);
    void _report_save_error(const std::system_error& error);

    OndrelApp app_;
    EventLogModel* log_model_ = nullptr;
    QTimer* ui_poll_timer_ = nullptr;
    QString theme_var_;
    QString status_text_;
    QLabel* status_label_ = nullptr;
    bool closed_ = false;
};

}  // namespace ondrel
