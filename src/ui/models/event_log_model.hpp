#pragma once
// The in-window event log: (local time, message) lines, newest first, capped.
// It lives only in the window; nothing of it is written to a file.
//
// A line that repeats the message of the line before it folds into that row,
// which counts the repeats, shows "message (×24)" and takes the newest time:
// a blocked peer with many sockets would otherwise fill the log every cycle.
// Consecutive "Scan complete" lines fold the same way, the row showing the
// latest count.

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
    // oldest beyond MAX_ROWS; a repeat of the top row's message folds into it.
    void add(const QString& message);
    void add(const QDateTime& when, const QString& message);

    QString time_at(int row) const { return lines_.at(row).time; }
    // The message of a row, without its count.
    QString message_at(int row) const { return lines_.at(row).message; }
    // How many lines a row stands for: 1, or the repeats folded into it.
    int count_at(int row) const { return lines_.at(row).count; }
    // The message as the row shows it, with its count once repeated.
    QString shown_message_at(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    struct Line {
        QString time;
        QString message;
        int count = 1;
    };
    std::deque<Line> lines_;
};

}  // namespace ondrel
