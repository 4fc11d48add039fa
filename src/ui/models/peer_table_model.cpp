#include "ui/models/peer_table_model.hpp"
#include "ui/models/qt_text.hpp"

#include <QString>

#include <utility>

namespace ondrel {

PeerTableModel::PeerTableModel(QObject* parent) : QAbstractTableModel(parent) {}

int PeerTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PeerTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(PEER_COLUMN_COUNT);
}

QVariant PeerTableModel::data(const QModelIndex& index, int role) const {
    // The tooltip is the whole text, for a cell too narrow to show it.
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid() ||
        index.row() >= rowCount() || index.column() >= columnCount()) {
        return {};
    }
    const std::string& text =
        rows_[static_cast<std::size_t>(index.row())].cell(static_cast<PeerColumn>(index.column()));
    return to_qt(text);
}

QVariant PeerTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= columnCount()) {
        return {};
    }
    return QString::fromLatin1(PEER_COLUMNS[section].heading);
}

void PeerTableModel::set_rows(std::vector<PeerRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

const PeerRow* PeerTableModel::row_at(int row) const {
    if (row < 0 || row >= rowCount()) {
        return nullptr;
    }
    return &rows_[static_cast<std::size_t>(row)];
}

std::string PeerTableModel::ip_at(int row) const {
    const PeerRow* found = row_at(row);
    return found ? found->ip : std::string();
}

}  // namespace ondrel
