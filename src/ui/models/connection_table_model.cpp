/*
 * Serves the connection table to Qt views out of one ShownConnections, which holds the rows and
 * their order. The rows change in three ways: set_rows swaps them all inside a model reset,
 * apply_changes plans a merge and lets change_rows carry out its steps, and reorder permutes them
 * through move_rows. In each, shown_ changes only between the matching pair of model signals,
 * which the views rely on to keep their indexes right. data() formats into the shared buffer cell_
 * although it is const, so calls on one model must not overlap.
 */
#include "ui/models/connection_table_model.hpp"

#include <QBrush>
#include <QGuiApplication>
#include <QPalette>
#include <QString>

#include <cstddef>
#include <ctime>
#include <utility>

#include "app/connection_filter.hpp"
#include "core/records.hpp"
#include "scan/router_sessions.hpp"
#include "ui/models/connection_cells.hpp"
#include "ui/models/qt_text.hpp"
#include "ui/models/short_time.hpp"

namespace ondrel {

ConnectionTableModel::ConnectionTableModel(QObject* parent) : IncrementalTableModel(parent) {}

int ConnectionTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a table have no children; Qt expects 0 for them.
    return parent.isValid() ? 0 : static_cast<int>(shown_.rows().size());
}

int ConnectionTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(CONNECTION_COLUMN_COUNT);
}

QVariant ConnectionTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    const ConnectionRecord& record = *shown_.rows()[static_cast<std::size_t>(index.row())].record;
    const auto column = static_cast<ConnectionColumn>(index.column());
    if (role == Qt::ForegroundRole) {
        // A row the last scan did not list may be a socket long gone, and a
        // router's socket shows the router's program, which `ss` did not
        // name: both are drawn in the theme's muted colour, which the theme
        // gives the application palette as its placeholder text.
        const bool told_apart =
            column == ConnectionColumn::process && router_of_socket(record).has_value();
        // Returning nothing leaves the view to its normal text colour, so only muted cells carry a
        // brush.
        if (shown_.is_live(static_cast<std::size_t>(index.row())) && !told_apart) {
            return {};
        }
        return QBrush(QGuiApplication::palette().color(QPalette::PlaceholderText));
    }
    // The tooltip is the whole text, for a cell too narrow to show it.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) {
        return {};
    }
    // The buffer still holds the last cell formatted, and everything below appends to it.
    cell_.clear();
    if (role == Qt::ToolTipRole && column == ConnectionColumn::process) {
        if (const std::optional<RouterKind> router = router_of_socket(record)) {
            // "I2P Router (i2pd), account i2pd"
            cell_ += router_process_description(*router);
            // The source may not be set, and calling an empty std::function throws. Without
            // accounts the tooltip ends after the router's description.
            if (const std::string accounts = router_accounts_ ? router_accounts_(*router) : "";
                !accounts.empty()) {
                cell_ += ", account ";
                cell_ += accounts;
            }
            return to_qt(cell_);
        }
    }
    if (column == ConnectionColumn::seen && role == Qt::DisplayRole) {
        // Short and in local time; the tooltip has the stored text.
        return to_qt(short_time_text(
            record.last_seen.empty() ? record.observed_at : record.last_seen, std::time(nullptr)));
    }
    // The tooltip of the seen column also gets here, as only its display text returned above.
    append_connection_cell(cell_, record, column);
    // Country and peer router each add a line below the address, to the tooltip alone. The
    // location pointer is a temporary that lives until its statement ends, so what get() returns
    // is used there and not kept.
    if (role == Qt::ToolTipRole && column == ConnectionColumn::remote && location_of_) {
        cell_ += "\nCountry: ";
        cell_ += country_text(location_of_(record.remote_ip.view()).get());
    }
    if (role == Qt::ToolTipRole && column == ConnectionColumn::remote && record.router_peer) {
        cell_ += "\nPeer router ";
        cell_ += router_peer_text(*record.router_peer);
    }
    return to_qt(cell_);
}

QVariant ConnectionTableModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= columnCount()) {
        return {};
    }
    return QString::fromLatin1(CONNECTION_COLUMNS[section].heading);
}

ShownConnections ConnectionTableModel::set_rows(ShownConnections shown) {
    beginResetModel();
    // The old rows are moved out and handed to the caller, so they are not destroyed between the
    // reset signals.
    ShownConnections before = std::exchange(shown_, std::move(shown));
    endResetModel();
    return before;
}

void ConnectionTableModel::apply_changes(const std::vector<IndexedRecord>& changes) {
    if (changes.empty()) {
        return;
    }
    // Planned before any row changes, because the views must be told the number of new rows ahead
    // of their insertion.
    ShownConnections::Merge merge = shown_.plan(changes);
    // With 10 rows, 2 added and 11 kept, rows 10 and 11 are inserted, all 12 are arranged, and row
    // 11 is then removed. The lambdas may refer to the local merge because change_rows calls them
    // before it returns.
    change_rows(
        merge.added.size(), [&] { shown_.append(merge); }, [&] { shown_.arrange(merge); },
        [&merge](int row) {
            return static_cast<int>(merge.place_of(static_cast<std::size_t>(row)));
        },
        merge.kept, [&] { shown_.drop(merge); });
}

void ConnectionTableModel::reorder(const std::vector<std::size_t>& order, RowSort sort) {
    // An order made for a different number of rows is ignored, together with its sort. Beyond its
    // size, `order` must name each current row exactly once.
    if (order.size() != shown_.rows().size()) {
        return;
    }
    // Where each old row went.
    std::vector<int> new_row_of(order.size());
    // `order` tells which old row comes to a place, but the views' indexes need the reverse. An
    // order of {2, 0, 1} gives {1, 2, 0}: old row 0 went to row 1, old row 1 to row 2 and old row
    // 2 to row 0.
    for (std::size_t i = 0; i < order.size(); ++i) {
        new_row_of[order[i]] = static_cast<int>(i);
    }
    move_rows([&] { shown_.reorder(order, std::move(sort)); },
              [&new_row_of](int row) { return new_row_of[static_cast<std::size_t>(row)]; });
}

RecordPtr ConnectionTableModel::record_at(int row) const {
    if (row < 0 || row >= rowCount()) {
        return nullptr;
    }
    return shown_.record_at(static_cast<std::size_t>(row));
}

std::string ConnectionTableModel::key_at(int row) const {
    // A row out of range gives a null record here, which must be tested before record_key
    // dereferences it.
    const RecordPtr record = record_at(row);
    return record ? record_key(*record) : std::string();
}

}  // namespace ondrel
