#pragma once
// The selected rows of a table view, read from its selection's ranges: with
// every row of 10^6 selected, the first of them is found at once.

#include <QAbstractItemView>
#include <QItemSelectionModel>

#include <algorithm>
#include <vector>

namespace ondrel {

// The topmost selected row, or -1.
inline int first_selected_row(const QAbstractItemView* view) {
    int first = -1;
    for (const QItemSelectionRange& range : view->selectionModel()->selection()) {
        if (first < 0 || range.top() < first) {
            first = range.top();
        }
    }
    return first;
}

// Every selected row, each once, top to bottom.
inline std::vector<int> selected_rows(const QAbstractItemView* view) {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : view->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

}  // namespace ondrel
