#include "ui/models/event_log_model.hpp"

#include "ui/models/table_columns.hpp"

namespace ondrel {

namespace {

// Lines that differ only in a figure that changes every time, of which the
// newest is the one to read: "Scan complete: 12 matching connection(s)".
const QLatin1String LATEST_COUNTS[] = {QLatin1String("Scan complete: ")};

// Whether `message` folds into a row of `shown`: the same message, or a
// newer line of the same kind.
bool folds_into(const QString& shown, const QString& message) {
    if (shown == message) {
        return true;
    }
    for (const QLatin1String& kind : LATEST_COUNTS) {
        if (shown.startsWith(kind) && message.startsWith(kind)) {
            return true;
        }
    }
    return false;
}

QString local_time_text(const QDateTime& when) {
    return when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

void EventLogModel::add(const QString& message) {
    add(QDateTime::currentDateTime(), message);
}

void EventLogModel::add(const QDateTime& when, const QString& message) {
    if (!lines_.empty() && folds_into(lines_.front().message, message)) {
        Line& top = lines_.front();
        ++top.count;
        top.time = local_time_text(when);
        top.message = message;
        emit dataChanged(index(0, TIME), index(0, MESSAGE));
        return;
    }
    beginInsertRows(QModelIndex(), 0, 0);
    lines_.push_front({local_time_text(when), message});
    endInsertRows();
    if (lines_.size() > MAX_ROWS) {
        const int first = MAX_ROWS;
        const int last = static_cast<int>(lines_.size()) - 1;
        beginRemoveRows(QModelIndex(), first, last);
        lines_.resize(MAX_ROWS);
        endRemoveRows();
    }
}

QString EventLogModel::shown_message_at(int row) const {
    // at() throws std::out_of_range for a row that does not exist.
    const Line& line = lines_.at(row);
    if (line.count == 1) {
        return line.message;
    }
    return line.message + QStringLiteral(" (\u00d7%1)").arg(line.count);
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
    if (index.column() == TIME) {
        return lines_.at(index.row()).time;
    }
    return shown_message_at(index.row());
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
