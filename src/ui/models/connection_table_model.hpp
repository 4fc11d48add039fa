#pragma once
// The rows of the connection table: one shared record per row, formatted cell
// by cell only when the view asks, so that a table of 10^6 rows costs no more
// than the vector of its records. The rows follow the records index one change
// at a time (see ShownConnections), so that the view keeps its selection and
// its scroll position across scan cycles.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shown_connections.hpp"
#include "core/peer_location.hpp"
#include "scan/router_finder.hpp"
#include "ui/models/incremental_table_model.hpp"

namespace ondrel {

class ConnectionTableModel : public IncrementalTableModel {
    Q_OBJECT

  public:
    explicit ConnectionTableModel(QObject* parent = nullptr);

    // Where an address is, for the REMOTE cell's tooltip, which adds the
    // country; none by default.
    using LocationOf = std::function<PeerLocationPtr(std::string_view ip)>;
    void set_location_source(LocationOf location_of) { location_of_ = std::move(location_of); }
    // The accounts that run a router of that kind, for a router socket's
    // tooltip.
    using RouterAccounts = std::function<std::string(RouterKind kind)>;
    void set_router_accounts(RouterAccounts accounts) { router_accounts_ = std::move(accounts); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Replaces every row at once, with one model reset, and gives back the
    // rows that were shown.
    ShownConnections set_rows(ShownConnections shown);
    // Applies changed records of the index: new rows, rows that move to their
    // place in the rows' order, rows that no longer pass the filter, without
    // a reset.
    void apply_changes(const std::vector<IndexedRecord>& changes);

    const ShownConnections& shown() const { return shown_; }
    const Statistics& statistics() const { return shown_.statistics(); }

    // Puts the rows in the order of `sort`, which `order` gives: row i takes
    // the record that was at order[i]. Selection and current row follow
    // their records, and later changes keep the order.
    void reorder(const std::vector<std::size_t>& order, RowSort sort);

    // The record shown in `row`, or nullptr when there is no such row.
    RecordPtr record_at(int row) const;
    // The record key that identifies `row`, or "" when there is no such row.
    std::string key_at(int row) const;

  private:
    ShownConnections shown_;
    // Reused by data(): a cell is formatted here, then copied once into its QString.
    mutable std::string cell_;
    LocationOf location_of_;
    RouterAccounts router_accounts_;
};

}  // namespace ondrel
