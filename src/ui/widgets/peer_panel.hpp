#pragma once
// The right pane of the main window: the peer table, with its filter field and
// its column sort, over the event log.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/shown_peers.hpp"
#include "ui/models/peer_cells.hpp"

class QLineEdit;
class QMenu;
class QTableView;

namespace ondrel {

class EventLogModel;
class FittedColumns;
class PeerTableModel;

class PeerPanel : public QWidget {
    Q_OBJECT
  public:
    // The model of the table, for what its cells add (the firewall's note).
    PeerTableModel* model() const { return model_; }
    // The log's lines are the window's; the panel shows them.
    PeerPanel(OndrelApp& app, EventLogModel* log, QWidget* parent = nullptr);

    QString filter_text() const;
    // The column widths of the peer table and of the event log.
    FittedColumns* columns() const { return columns_; }
    FittedColumns* log_columns() const { return log_columns_; }
    QTableView* table() const { return table_; }
    // The addresses of the selected rows, top to bottom.
    QStringList selected_ips() const;
    // Turns the peer table and its filter on or off; the event log stays on.
    void set_peers_enabled(bool on);

    // The context menu of the heading: one check box per column.
    QMenu* build_heading_menu();

  public slots:
    // Every stored peer that passes the filter anew, in the peer table's
    // order, or in the order of the column last sorted by.
    void refresh();
    // The peers changed since the last look (a cycle, an action, a name, a
    // note) put in their places; the selection stays with its peer.
    void apply_changes();
    // Sorts the rows by one column, stably, and keeps that order through
    // later rebuilds; the heading shows the direction. A click on a heading
    // sorts ascending, then descending, then back to the table's own order.
    void sort_by_column(int column, bool descending);
    // The column sorted by, by id; nothing in the table's own order.
    std::optional<TableSort> current_sort() const;
    // Sorts by the column of that id, if the table has one.
    void sort_by_id(const TableSort& sort);
    // Empties the filter field and returns to the peer table's order.
    void clear_filter();

  signals:
    // A row of the peer table was double-clicked.
    void details_requested(const QString& ip);
    // The user selected rows in the table, or clicked in it.
    void selection_made();
    // The rows were sorted by another column or direction, or by none.
    void sort_changed();

  private:
    QLayout* _build_filter_row();
    // Every row anew, in the order of `sort` or the table's own.
    void _rebuild(std::optional<PeerSort> sort);
    void _on_heading_clicked(int column);

    OndrelApp& app_;
    QLineEdit* filter_entry_ = nullptr;
    QWidget* clear_button_ = nullptr;
    QTableView* table_ = nullptr;
    PeerTableModel* model_ = nullptr;
    FittedColumns* columns_ = nullptr;
    FittedColumns* log_columns_ = nullptr;
};

}  // namespace ondrel
