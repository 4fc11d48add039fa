#pragma once
// The rows of the peer table: one listed peer per row, formatted cell by cell
// only when the view asks. The rows follow the store's peers one change at a
// time (see ShownPeers), and the view keeps its selection with the peer it
// was on and its scroll position.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shown_peers.hpp"
#include "ui/models/incremental_table_model.hpp"

namespace ondrel {

class PeerTableModel : public IncrementalTableModel {
    Q_OBJECT

  public:
    explicit PeerTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Every row anew from every listed peer.
    void rebuild(PeerFilter filter, std::optional<PeerSort> sort, std::vector<IndexedPeer> all);
    // The same rows in another order: a column's, or the table's own.
    void sort_by(std::optional<PeerSort> sort);
    // Changed peers in their places.
    void apply_changes(const std::vector<IndexedPeer>& changes);

    const ShownPeers& shown() const { return shown_; }
    // The address in the first cell of `row`, or "" when there is no such row.
    std::string ip_at(int row) const;

    // What the tooltip of a blocked peer's BLOCKED cell adds: whether the
    // firewall holds the address ("" for nothing).
    void set_blocked_note(std::function<QString(const std::string& ip)> note);
    // The notes changed: the BLOCKED cells are shown anew.
    void blocked_notes_changed();

  private:
    // Changes the rows through `change` and tells the view in the three
    // steps of change_rows(); the selection and current row follow their
    // peers.
    template <typename Change>
    void _follow_change(Change&& change);

    ShownPeers shown_;
    std::function<QString(const std::string& ip)> blocked_note_;
    // What the view has been told; differs from the rows only within a change.
    int row_count_ = 0;
    // Where each peer was and is shown during a change; kept to spare two
    // allocations per change.
    std::vector<std::size_t> old_positions_;
    std::vector<int> row_of_position_;
};

}  // namespace ondrel
