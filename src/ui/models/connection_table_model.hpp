#pragma once
// The rows of the connection table: one shared record per row, formatted cell
// by cell only when the view asks, so that a table of 10^5 rows costs no more
// than the vector of its records.

#include <QAbstractTableModel>

#include <cstddef>
#include <string>
#include <vector>

#include "app/records_index.hpp"

namespace ondrel {

class ConnectionTableModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit ConnectionTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Replaces every row at once, with one model reset.
    void set_rows(std::vector<RecordPtr> rows);
    const std::vector<RecordPtr>& rows() const { return rows_; }

    // Puts the rows in a new order: row i takes the record that was at
    // order[i]. Selection and current row follow their records.
    void reorder(const std::vector<std::size_t>& order);

    // The record shown in `row`, or nullptr when there is no such row.
    RecordPtr record_at(int row) const;
    // The record key that identifies `row`, or "" when there is no such row.
    std::string key_at(int row) const;

  private:
    std::vector<RecordPtr> rows_;
    // Reused by data(): a cell is formatted here, then copied once into its QString.
    mutable std::string cell_;
};

}  // namespace ondrel
