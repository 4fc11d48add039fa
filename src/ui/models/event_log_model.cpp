#include "ui/models/event_log_model.hpp"

#include "ui/models/table_columns.hpp"

namespace ondrel {

void EventLogModel::add(const QString& message) {
    add(QDateTime::currentDateTime(), message);
}

void EventLogModel::add(const QDateTime& when, const QString& message) {
    beginInsertRows(QModelIndex(), 0, 0);
    lines_.push_front(
        {when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), message});
    endInsertRows();
    if (lines_.size() > MAX_ROWS) {
        const int first = MAX_ROWS;
        const int last = static_cast<int>(lines_.size()) - 1;
        beginRemoveRows(QModelIndex(), first, last);
        lines_.resize(MAX_ROWS);
        endRemoveRows();
    }
}

int EventLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int EventLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant EventLogModel::data(const QModelIndex& index, int role) const {
    // The tooltip is the whole text, for a cell too narrow to show it.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return {};
    }
    const Line& line = lines_.at(index.row());
    return index.column() == TIME ? line.time : line.message;
}

QVariant EventLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    if (section < 0 || section >= columnCount()) {
        return {};
    }
    return QString::fromLatin1(EVENT_LOG_COLUMNS[section].heading);
}

}  // namespace ondrel
