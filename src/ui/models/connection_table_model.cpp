#include "ui/models/connection_table_model.hpp"

#include <QString>

#include <cstddef>
#include <utility>

#include "core/records.hpp"
#include "ui/models/connection_cells.hpp"
#include "ui/models/qt_text.hpp"

namespace ondrel {

ConnectionTableModel::ConnectionTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int ConnectionTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.rows().size());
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
    append_connection_cell(cell_, *shown_.rows()[static_cast<std::size_t>(index.row())].record,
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

ShownConnections ConnectionTableModel::set_rows(ShownConnections shown) {
    beginResetModel();
    ShownConnections before = std::exchange(shown_, std::move(shown));
    endResetModel();
    return before;
}

void ConnectionTableModel::apply_changes(const std::vector<IndexedRecord>& changes) {
    if (changes.empty() && shown_.newest_first()) {
        return;
    }
    ShownConnections::Merge merge = shown_.plan(changes);
    const int before = rowCount();
    if (!merge.added.empty()) {
        beginInsertRows(QModelIndex(), before, before + static_cast<int>(merge.added.size()) - 1);
        shown_.append(merge);
        endInsertRows();
    }
    emit layoutAboutToBeChanged();
    shown_.arrange(merge);
    _follow([&merge](std::size_t row) { return merge.place_of(row); });
    emit layoutChanged();
    if (merge.kept < shown_.rows().size()) {
        beginRemoveRows(QModelIndex(), static_cast<int>(merge.kept), rowCount() - 1);
        shown_.drop(merge);
        endRemoveRows();
    }
}

void ConnectionTableModel::reorder(const std::vector<std::size_t>& order) {
    if (order.size() != shown_.rows().size()) {
        return;
    }
    emit layoutAboutToBeChanged();
    shown_.reorder(order);
    // Where each old row went.
    std::vector<std::size_t> new_row_of(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        new_row_of[order[i]] = i;
    }
    _follow([&new_row_of](std::size_t row) { return new_row_of[row]; });
    emit layoutChanged();
}

void ConnectionTableModel::_follow(const std::function<std::size_t(std::size_t)>& new_row_of) {
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex& old_index : persistent) {
        const std::size_t row = new_row_of(static_cast<std::size_t>(old_index.row()));
        moved.append(index(static_cast<int>(row), old_index.column()));
    }
    changePersistentIndexList(persistent, moved);
}

RecordPtr ConnectionTableModel::record_at(int row) const {
    if (row < 0 || row >= rowCount()) {
        return nullptr;
    }
    return shown_.record_at(static_cast<std::size_t>(row));
}

std::string ConnectionTableModel::key_at(int row) const {
    const RecordPtr record = record_at(row);
    return record ? record_key(*record) : std::string();
}

}  // namespace ondrel
