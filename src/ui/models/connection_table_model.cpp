#include "ui/models/connection_table_model.hpp"

#include <QString>

#include <utility>

#include "core/records.hpp"
#include "ui/models/connection_cells.hpp"
#include "ui/models/qt_text.hpp"

namespace ondrel {

ConnectionTableModel::ConnectionTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int ConnectionTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ConnectionTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(CONNECTION_COLUMN_COUNT);
}

QVariant ConnectionTableModel::data(const QModelIndex& index, int role) const {
    // The tooltip is the whole text, for a cell too narrow to show it.
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid() ||
        index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    cell_.clear();
    append_connection_cell(cell_, *rows_[static_cast<std::size_t>(index.row())],
                           static_cast<ConnectionColumn>(index.column()));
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

void ConnectionTableModel::set_rows(std::vector<RecordPtr> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ConnectionTableModel::reorder(const std::vector<std::size_t>& order) {
    if (order.size() != rows_.size()) {
        return;
    }
    emit layoutAboutToBeChanged();
    // Where each old row went, for the few persistent indexes (selection,
    // current row) the view keeps.
    std::vector<int> new_row_of(order.size());
    std::vector<RecordPtr> reordered;
    reordered.reserve(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        new_row_of[order[i]] = static_cast<int>(i);
        reordered.push_back(std::move(rows_[order[i]]));
    }
    rows_ = std::move(reordered);
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex& old_index : persistent) {
        moved.append(
            index(new_row_of[static_cast<std::size_t>(old_index.row())], old_index.column()));
    }
    changePersistentIndexList(persistent, moved);
    emit layoutChanged();
}

RecordPtr ConnectionTableModel::record_at(int row) const {
    if (row < 0 || row >= rowCount()) {
        return nullptr;
    }
    return rows_[static_cast<std::size_t>(row)];
}

std::string ConnectionTableModel::key_at(int row) const {
    const RecordPtr record = record_at(row);
    return record ? record_key(*record) : std::string();
}

}  // namespace ondrel
