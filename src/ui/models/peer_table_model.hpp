#pragma once
// The rows of the peer table. A row has no identifier of its own: it is known
// by the address in its first cell.

#include <QAbstractTableModel>

#include <string>
#include <vector>

#include "ui/models/peer_cells.hpp"

namespace ondrel {

class PeerTableModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit PeerTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Replaces every row at once, with one model reset.
    void set_rows(std::vector<PeerRow> rows);
    const std::vector<PeerRow>& rows() const { return rows_; }

    // The row, or nullptr when there is no such row.
    const PeerRow* row_at(int row) const;
    // The address in the first cell of `row`, or "" when there is no such row.
    std::string ip_at(int row) const;

  private:
    std::vector<PeerRow> rows_;
};

}  // namespace ondrel
