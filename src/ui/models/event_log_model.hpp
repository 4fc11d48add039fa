#pragma once
// The in-window event log: (local time, message) lines, newest first, capped.
// It lives only in the window; nothing of it is written to a file.

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>

#include <deque>

namespace ondrel {

class EventLogModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int MAX_ROWS = 500;
    enum Column { TIME = 0, MESSAGE = 1 };

    using QAbstractTableModel::QAbstractTableModel;

    // Adds the line on top, stamped with the current local time, and drops the
    // oldest beyond MAX_ROWS.
    void add(const QString& message);
    void add(const QDateTime& when, const QString& message);

    QString time_at(int row) const { return lines_.at(row).time; }
    QString message_at(int row) const { return lines_.at(row).message; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    struct Line {
        QString time;
        QString message;
    };
    std::deque<Line> lines_;
};

}  // namespace ondrel
