#pragma once
// Columns sized by what they hold. A column wants the width of its heading
// and of the widest of its usual texts ("255.255.255.255:65535" in an address
// column); a column of free text (a name, a service, a time) wants its given
// width. The columns fill the view's width: extra width goes to the free-text
// columns, and when the view is narrower than the columns want, they give way
// in turns: the free-text columns first, then the columns of short values,
// the address columns last; in each turn the columns come down to their
// headings and then below.
// A cell too narrow for its text shows it elided, with the whole text as its
// tooltip.
//
// A column the user drags keeps the width the user gave it, whatever the
// view's width; the other columns share the rest. Only when the user's widths
// leave the others too little does the table get a horizontal scroll bar.

#include <QObject>

#include <optional>
#include <span>
#include <vector>

#include "app/settings.hpp"
#include "ui/models/table_columns.hpp"

class QTableView;
class QWidget;

namespace ondrel {

class FittedColumns : public QObject {
    Q_OBJECT
  public:
    // Call after configure_table_view; the view keeps its columns fitted for
    // the rest of its life, and owns this object.
    FittedColumns(QTableView* view, std::span<const TableColumn> columns);

    // The columns the user sized, by heading, in column order.
    ColumnWidths user_widths() const;
    // Gives columns widths of the user's own; headings the table lacks are
    // passed over. The other columns are fitted anew.
    void set_user_widths(const ColumnWidths& widths);

    // Shows or hides a column; a hidden column takes no width, and the
    // others are fitted anew. Neither counts as the user's sizing.
    void set_column_hidden(int column, bool hidden);

    bool eventFilter(QObject* watched, QEvent* event) override;

  signals:
    // The user changed a column's width: sent for every step of a drag.
    void user_widths_changed();

  private:
    void _fit();
    void _on_section_resized(int column, int old_width, int new_width);

    QTableView* view_;
    QWidget* viewport_;
    std::vector<TableColumn> columns_;
    std::vector<std::optional<int>> user_widths_;
    // Set while _fit resizes the columns, so that only the user's resizing
    // counts as the user's.
    bool fitting_ = false;
};

}  // namespace ondrel
