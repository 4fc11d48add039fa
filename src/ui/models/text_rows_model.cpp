/*
 * Serves a table from texts held in memory. The headings are set at construction and fix the
 * number of columns, while set_rows() can replace the rows later under a model reset, after which
 * the views ask for everything again.
 */
#include "ui/models/text_rows_model.hpp"
#include "ui/models/qt_text.hpp"

#include <QString>

#include <utility>

namespace ondrel {

TextRowsModel::TextRowsModel(QStringList headings, std::vector<std::vector<std::string>> rows,
                             QObject* parent)
    : QAbstractTableModel(parent), headings_(std::move(headings)), rows_(std::move(rows)) {}

int TextRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TextRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant TextRowsModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<std::size_t>(index.column());
    // A row with fewer texts than there are headings shows empty cells at its end.
    if (column >= row.size()) {
        return {};
    }
    return to_qt(row[column]);
}

QVariant TextRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= headings_.size()) {
        return {};
    }
    return headings_[section];
}

void TextRowsModel::set_rows(std::vector<std::vector<std::string>> rows) {
    // A reset makes the views drop their selection and current row, which pointed into the old
    // rows.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

}  // namespace ondrel
