#pragma once
// Columns that always share a table's width, so that the table never needs a
// horizontal scroll bar. On every resize of the view the columns are set in
// proportion to their given widths, none narrower than its heading needs; a
// cell too narrow for its text shows it elided. Only a table too narrow for
// all its headings side by side cuts them, each by the same part.

#include <span>

#include "ui/models/table_columns.hpp"

class QTableView;

namespace ondrel {

// Call after configure_table_view; the view keeps its columns fitted for the
// rest of its life.
void fit_columns_to_width(QTableView* view, std::span<const TableColumn> columns);

}  // namespace ondrel
