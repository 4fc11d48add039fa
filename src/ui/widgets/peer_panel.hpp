#pragma once
// The right pane of the main window: the peer table, with its filter field and
// its column sort, over the event log.

#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

    // Waits for searches still running; call before the application goes.
    void wait_for_searches();
    // Waits for the search of the latest edit, key or sort and shows its rows.
    void finish_searches();
    // Whether the rows of the latest edit, key or sort are still being made.
    bool searching() const { return searching_; }

    // Above this many peers the filter and the sort run on a worker, so that
    // the field answers every key at once; the table shows the rows when
    // ready, and a newer key or sort makes an older search give up.
    static constexpr std::size_t SEARCH_ON_WORKER_ABOVE = 100'000;
    // Another size for that (tests take the worker's path with a few peers).
    void set_search_on_worker_above(std::size_t peers) { search_on_worker_above_ = peers; }
    // Runs on the worker once each search has read the peers (tests hold a
    // search there).
    void set_search_gate(std::function<void()> gate) { search_gate_ = std::move(gate); }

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
    // The rows in the order of `sort`, or the table's own.
    void _sort_by(std::optional<PeerSort> sort);
    // The rows of search number `search`, unless a newer one has begun.
    void _show_search(std::uint64_t search, std::shared_ptr<ShownPeers> shown);

    OndrelApp& app_;
    QLineEdit* filter_entry_ = nullptr;
    QWidget* clear_button_ = nullptr;
    QTableView* table_ = nullptr;
    PeerTableModel* model_ = nullptr;
    FittedColumns* columns_ = nullptr;
    FittedColumns* log_columns_ = nullptr;
    // The order the user chose last; the rows take it once a search ends.
    std::optional<PeerSort> sort_;

    // The search on a worker: its number (a newer one makes older results
    // useless), its flag to give up, and the changes taken while it runs,
    // applied once its rows are shown.
    std::size_t search_on_worker_above_ = SEARCH_ON_WORKER_ABOVE;
    std::function<void()> search_gate_;
    QThreadPool searches_;
    std::uint64_t search_ = 0;
    std::shared_ptr<std::atomic<bool>> search_cancelled_;
    bool searching_ = false;
    std::vector<IndexedPeer> changes_while_searching_;
};

}  // namespace ondrel
