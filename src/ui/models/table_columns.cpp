#include "ui/models/table_columns.hpp"

#include <QHeaderView>
#include <QTableView>

#include "ui/theme/themes.hpp"

namespace ondrel {

void configure_table_view(QTableView* view, std::span<const TableColumn> columns,
                          bool clickable_headings) {
    // Rows without headings of their own and without a grid between cells.
    view->verticalHeader()->hide();
    view->setShowGrid(false);
    view->setCornerButtonEnabled(false);
    view->setWordWrap(false);
    // Every row has the same fixed height, so the view never measures rows
    // one by one, and rows added, moved or removed cost it nothing per row
    // shown: this keeps scan cycles and rebuilds fast at 10^6 rows.
    QHeaderView* rows = view->verticalHeader();
    rows->setMinimumSectionSize(TABLE_ROW_HEIGHT);
    rows->setDefaultSectionSize(TABLE_ROW_HEIGHT);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The cells are read-only; Tab moves on to the next widget, not to the
    // next cell.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTabKeyNavigation(false);
    view->setSortingEnabled(false);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    QHeaderView* header = view->horizontalHeader();
    header->setSectionsClickable(clickable_headings);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(false);
    header->setSectionsMovable(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A table wider than its columns gives the extra width to the last one.
    header->setStretchLastSection(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        view->setColumnWidth(static_cast<int>(i), columns[i].width);
    }
}

}  // namespace ondrel
