#pragma once
// The base of a table model whose rows follow a long list one change at a
// time. A change reaches the views in the three steps they can follow without
// a reset: rows added at the end, every row moved to its new place, rows cut
// off the end. So the views keep their selection and current row on the item
// they were on, and their scroll position, and a change costs the views in
// proportion to the rows it adds or cuts.
//
// The steps need the model's protected members, hence a base class and not a
// member the model holds.

#include <QAbstractTableModel>
#include <QModelIndex>
#include <QModelIndexList>

#include <cstddef>

namespace ondrel {

class IncrementalTableModel : public QAbstractTableModel {
    Q_OBJECT

  protected:
    using QAbstractTableModel::QAbstractTableModel;

    // The three steps in their order: `append` adds `added` rows at the end;
    // `arrange` puts every row in its new place, and `new_row_of(old_row)`
    // then tells where each row went, or -1 when it went nowhere; `drop` cuts
    // off the rows from `kept` on. rowCount() must follow each step.
    template <typename Append, typename Arrange, typename NewRowOf, typename Drop>
    void change_rows(std::size_t added, Append&& append, Arrange&& arrange, NewRowOf&& new_row_of,
                     std::size_t kept, Drop&& drop) {
        if (added > 0) {
            const int first = rowCount();
            beginInsertRows(QModelIndex(), first, first + static_cast<int>(added) - 1);
            append();
            endInsertRows();
        }
        move_rows(arrange, new_row_of);
        if (static_cast<int>(kept) < rowCount()) {
            beginRemoveRows(QModelIndex(), static_cast<int>(kept), rowCount() - 1);
            drop();
            endRemoveRows();
        }
    }

    // The middle step alone, for a change that neither adds nor cuts rows.
    template <typename Arrange, typename NewRowOf>
    void move_rows(Arrange&& arrange, NewRowOf&& new_row_of) {
        emit layoutAboutToBeChanged();
        arrange();
        // Only the few rows the views keep an index of (selection, current
        // row) are asked for.
        const QModelIndexList persistent = persistentIndexList();
        QModelIndexList moved;
        moved.reserve(persistent.size());
        for (const QModelIndex& old_index : persistent) {
            const int row = new_row_of(old_index.row());
            moved.append(row < 0 ? QModelIndex() : index(row, old_index.column()));
        }
        changePersistentIndexList(persistent, moved);
        emit layoutChanged();
    }
};

}  // namespace ondrel
