#pragma once
// The left pane of the main window: the filter row, the connection table with
// its column sort, and the action row below it. It shows the records index
// through the application's copies; what the action row's buttons do is up
// to the window, which the panel tells through its signals.

#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/application.hpp"
#include "ui/models/connection_cells.hpp"

class QCheckBox;
class QItemSelection;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace ondrel {

class ChoiceComboBox;
class FittedColumns;
class ConnectionTableModel;

class ConnectionPanel : public QWidget {
    Q_OBJECT
  public:
    explicit ConnectionPanel(OndrelApp& app, QWidget* parent = nullptr);

    // What the filter field and the three filter drop-downs show.
    QString filter_text() const;
    QString state_filter() const;
    QString process_filter() const;
    QString class_filter() const;
    // What the action drop-down shows; any text, also none of its entries.
    QString selected_action() const;
    void set_selected_action(const QString& text);

    // The record behind the first selected row, or nullptr.
    RecordPtr selected_record() const;
    // The records behind every selected row, in row order.
    std::vector<RecordPtr> selected_records() const;

    QTableView* table() const { return table_; }
    // "No connection matches", over the table while filters leave it empty.
    QLabel* no_match_label() const { return no_match_label_; }

    // The connection table's column widths.
    FittedColumns* columns() const { return columns_; }

    // Puts the focus in the filter field with its text selected.
    void focus_filter();

    // Waits for searches still running; call before the application goes.
    void wait_for_searches();

    // Above this many records a filter is matched on a worker, so that the
    // field answers every edit at once; the table shows the rows when ready.
    static constexpr std::size_t SEARCH_ON_WORKER_ABOVE = 100'000;

  public slots:
    // The three drop-downs' lists from the records index.
    void refresh_filter_values();
    // What the store holds, read anew once it has loaded: "Live only" as the
    // configuration keeps it, the drop-downs' lists and the rows.
    void reload();
    // The rows that pass the filters, newest first, and their statistics,
    // rebuilt from the whole index.
    void apply_filter();
    // The records changed since the last look (a cycle, an action, a name)
    // applied to the rows: the selection and a column sort's rows stay put
    // until the rows move to their newest-first places.
    void apply_changes();
    // Empties the filter field, puts the drop-downs back on "All ..." and rebuilds.
    void clear_filter();
    // Sorts the rows by one column, stably, and keeps that order through
    // later changes and rebuilds; the heading shows the direction. Over
    // SEARCH_ON_WORKER_ABOVE shown rows the sorted rows are built on a worker
    // and come when ready, with the selection kept.
    void sort_by_column(int column, bool descending);
    // Back to newest first, the same way.
    void clear_sort();
    // The column sorted by last, by id; nothing in the table's own order.
    std::optional<TableSort> current_sort() const;
    // Sorts by the column of that id, if the table has one.
    void sort_by_id(const TableSort& sort);

  signals:
    void statistics_changed(const Statistics& statistics);
    void apply_action_requested();
    void details_requested();
    void resolve_requested();
    void refresh_peers_requested();
    // The user selected rows in the table, or clicked in it.
    void selection_made();
    // The rows were sorted by another column or direction, or by none.
    void sort_changed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Shows IN, OUT, RATE and RTT from the first record whose source counted
    // its traffic.
    void _show_traffic_once_counted(const std::vector<IndexedRecord>& changes);
    ConnectionFilter _current_filter() const;
    // Whether a sort is too large for the window's thread, or must wait for
    // a search on its way.
    bool _sorts_on_worker() const;
    // The heading's indicator, and the rows in the order of sort_: in
    // `order`, or rebuilt on a worker when there is none.
    void _show_sort(const std::optional<std::vector<std::size_t>>& order);
    // The selected rows by their records' positions in the index, and the
    // rows of those positions selected again; a selection of more rows than
    // RESELECT_AT_MOST is not kept.
    std::vector<std::size_t> _selected_positions() const;
    void _reselect(const std::vector<std::size_t>& positions);
    static constexpr std::size_t RESELECT_AT_MOST = 1'000;
    void _show(ShownConnections shown);
    void _show_search(std::uint64_t search, std::shared_ptr<ShownConnections> shown);
    // Shows "No connection matches" while the rows shown are none and the
    // filter they were chosen by narrows them; a table empty for want of
    // records says nothing.
    void _show_whether_nothing_matches();
    QLayout* _build_filter_row();
    QLayout* _build_action_row();
    void _on_heading_clicked(int column);
    // Presets the action drop-down with the stored action of the selected peer.
    void _on_selection_changed(const QItemSelection& selected);

    OndrelApp& app_;
    QLineEdit* filter_entry_ = nullptr;
    // Set when the filter text changed since the last key press in the field.
    bool text_changed_since_key_press_ = false;
    ChoiceComboBox* state_combo_ = nullptr;
    ChoiceComboBox* process_combo_ = nullptr;
    ChoiceComboBox* class_combo_ = nullptr;
    QCheckBox* live_only_check_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* no_match_label_ = nullptr;
    ConnectionTableModel* model_ = nullptr;
    FittedColumns* columns_ = nullptr;
    // Whether a record with traffic was seen, which shows the traffic columns.
    bool traffic_shown_ = false;
    ChoiceComboBox* action_combo_ = nullptr;
    // What the three drop-downs list; none before the first look.
    std::optional<FilterChoices> listed_choices_;
    // The columns the rows are sorted by, the last clicked first; none for
    // newest first. Rebuilds and changes keep it.
    RowSort sort_;

    // The search on a worker: its number (a newer one makes older results
    // useless), its flag to give up, and the changes taken while it runs,
    // applied once its rows are shown.
    QThreadPool searches_;
    std::uint64_t search_ = 0;
    std::shared_ptr<std::atomic<bool>> search_cancelled_;
    bool searching_ = false;
    std::vector<IndexedRecord> changes_while_searching_;
    // The selection to put back when a sort's rows come from the worker.
    std::vector<std::size_t> reselect_;
};

}  // namespace ondrel
