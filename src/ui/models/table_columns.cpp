#include "ui/models/table_columns.hpp"

#include <QHeaderView>
#include <QTreeView>

namespace ondrel {

void configure_table_view(QTreeView* view, std::span<const TableColumn> columns,
                          bool clickable_headings) {
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    // Every row has the same height, so the view never measures rows one by one:
    // this keeps scrolling and rebuilding fast at 100,000 rows.
    view->setUniformRowHeights(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setAllColumnsShowFocus(true);
    view->setSortingEnabled(false);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    QHeaderView* header = view->header();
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
