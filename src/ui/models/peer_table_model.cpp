#include "ui/models/peer_table_model.hpp"

#include <QString>

#include <ctime>
#include <utility>

#include "ui/models/peer_cells.hpp"
#include "ui/models/qt_text.hpp"
#include "ui/models/short_time.hpp"

namespace ondrel {

PeerTableModel::PeerTableModel(QObject* parent) : IncrementalTableModel(parent) {}

int PeerTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : row_count_;
}

int PeerTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(PEER_COLUMN_COUNT);
}

QVariant PeerTableModel::data(const QModelIndex& index, int role) const {
    // The tooltip is the whole text, for a cell too narrow to show it.
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid() ||
        index.row() >= static_cast<int>(shown_.rows().size()) || index.column() >= columnCount()) {
        return {};
    }
    const IndexedPeer& row = shown_.rows()[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<PeerColumn>(index.column());
    if (column == PeerColumn::last_seen && role == Qt::DisplayRole) {
        // Short and in local time; the tooltip has the stored text.
        return to_qt(short_time_text(TimeText(row.peer->listing.last_seen), std::time(nullptr)));
    }
    QString text = to_qt(peer_cell(*row.peer, column));
    if (role == Qt::ToolTipRole && column == PeerColumn::blocked && blocked_note_ &&
        row.peer->listing.blocked) {
        const QString note = blocked_note_(row.peer->listing.ip);
        if (!note.isEmpty()) {
            text += QStringLiteral(": ") + note;
        }
    }
    return text;
}

void PeerTableModel::set_blocked_note(std::function<QString(const std::string& ip)> note) {
    blocked_note_ = std::move(note);
    blocked_notes_changed();
}

void PeerTableModel::blocked_notes_changed() {
    if (row_count_ > 0) {
        const int column = static_cast<int>(PeerColumn::blocked);
        emit dataChanged(index(0, column), index(row_count_ - 1, column), {Qt::ToolTipRole});
    }
}

QVariant PeerTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= columnCount()) {
        return {};
    }
    return QString::fromLatin1(PEER_COLUMNS[section].heading);
}

void PeerTableModel::rebuild(PeerFilter filter, std::optional<PeerSort> sort,
                             std::vector<IndexedPeer> all) {
    _follow_change([&] { shown_.rebuild(std::move(filter), sort, std::move(all)); });
}

void PeerTableModel::sort_by(std::optional<PeerSort> sort) {
    _follow_change([&] { shown_.sort_by(sort); });
}

void PeerTableModel::apply_changes(const std::vector<IndexedPeer>& changes) {
    if (!changes.empty()) {
        _follow_change([&] { shown_.apply(changes); });
    }
}

template <typename Change>
void PeerTableModel::_follow_change(Change&& change) {
    // The peer on each row, for the persistent indexes (selection, current
    // row), which the views make only once told that the layout changes.
    std::vector<std::size_t>& old_positions = old_positions_;
    old_positions.clear();
    for (const IndexedPeer& row : shown_.rows()) {
        old_positions.push_back(row.position);
    }

    // The rows change at once; the views are told in steps, through the
    // count of rows they know.
    change();
    const auto before = static_cast<std::size_t>(row_count_);
    const std::size_t after = shown_.rows().size();
    const auto show_all = [this, after] { row_count_ = static_cast<int>(after); };
    // The rows are in their places already: the middle step only notes
    // where each peer now is.
    const auto note_rows = [this] {
        row_of_position_.assign(row_of_position_.size(), -1);
        for (std::size_t row = 0; row < shown_.rows().size(); ++row) {
            const std::size_t position = shown_.rows()[row].position;
            if (position >= row_of_position_.size()) {
                row_of_position_.resize(position + 1, -1);
            }
            row_of_position_[position] = static_cast<int>(row);
        }
    };
    const auto new_row_of = [this, &old_positions](int old_row) {
        // Rows just added at the end were no peer's before.
        const auto row = static_cast<std::size_t>(old_row);
        const std::size_t position =
            row < old_positions.size() ? old_positions[row] : row_of_position_.size();
        return position < row_of_position_.size() ? row_of_position_[position] : -1;
    };
    change_rows(after > before ? after - before : 0, show_all, note_rows, new_row_of, after,
                show_all);
}

std::string PeerTableModel::ip_at(int row) const {
    if (row < 0 || row >= static_cast<int>(shown_.rows().size())) {
        return {};
    }
    return shown_.rows()[static_cast<std::size_t>(row)].peer->listing.ip;
}

}  // namespace ondrel
