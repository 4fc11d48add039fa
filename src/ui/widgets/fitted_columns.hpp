#pragma once
// Columns sized by what they hold, and shown or hidden as the user chooses.
//
// Each column has a minimum: the widest of its heading (with room for the
// sort arrow) and its usual text ("[2001:db8:1234:5678::abcd]:65535" in an
// address column). No column is ever narrower, so a heading is never cut and
// a usual value is always whole. With room to spare a column takes its given
// width and the free-text columns (a name, a service) take the rest. When the
// view is narrower, the columns give way in turns (the free-text columns
// first, then the columns of short values, the addresses last) down to their
// minimums, and beyond that the table scrolls sideways.
//
// A column the user drags keeps the width the user gave it (at least its
// minimum); the others share the rest, down to their own minimums.
//
// The heading's context menu shows and hides any column. A column the user
// has not chosen for is shown as its ShownByDefault says.

#include <QObject>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.hpp"
#include "ui/models/table_columns.hpp"

class QMenu;
class QTableView;
class QWidget;

namespace ondrel {

class FittedColumns : public QObject {
    Q_OBJECT
  public:
    // Call after configure_table_view; the view keeps its columns fitted for
    // the rest of its life, and owns this object. With `heading_menu`, a
    // right click on the heading opens the menu of columns.
    FittedColumns(QTableView* view, std::span<const TableColumn> columns,
                  bool heading_menu = false);

    // The columns the user sized, by heading, in column order.
    ColumnWidths user_widths() const;
    // Gives columns widths of the user's own; headings the table lacks and
    // widths of no pixels (a hidden column's, kept by older versions) are
    // passed over. The other columns are fitted anew.
    void set_user_widths(const ColumnWidths& widths);

    // The narrowest `column` gets: its heading and its usual text whole.
    int minimum_width(int column) const;

    // The columns the user showed (true) or hid (false), by id, in column order.
    ColumnChoices shown_choices() const;
    // Takes these choices as the user's; the other columns are shown as by
    // default. Nothing is sent.
    void set_shown_choices(const ColumnChoices& choices);
    // Shows or hides a column, as the user's choice; sends shown_changed.
    void choose_shown(int column, bool shown);
    bool is_shown(int column) const;
    // The socket source counts bytes: the columns shown once it does are
    // shown (unless the user chose otherwise).
    void set_bytes_counted();

    // One check box per column, checked while it is shown; the caller owns it.
    QMenu* build_heading_menu(QWidget* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;

  signals:
    // The user changed a column's width: sent for every step of a drag.
    void user_widths_changed();
    // The user showed or hid a column.
    void shown_changed();

  private:
    void _fit();
    void _show_as_chosen();
    void _on_section_resized(int column, int old_width, int new_width);
    int _heading_width(int column) const;

    QTableView* view_;
    QWidget* viewport_;
    std::vector<TableColumn> columns_;
    std::vector<std::optional<int>> user_widths_;
    std::vector<std::optional<bool>> shown_choices_;
    // Set while the columns are resized or hidden here, so that only the
    // user's resizing counts as the user's.
    bool fitting_ = false;
    bool bytes_counted_ = false;
};

}  // namespace ondrel
