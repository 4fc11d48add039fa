#pragma once
// Placing widgets in grids with the window's margins.

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMargins>
#include <QWidget>

namespace ondrel {

// Puts `widget` into a grid cell with the given outer margins. Without an
// alignment the widget fills the cell as far as its size policy lets it.
inline void place(QGridLayout* grid, QWidget* widget, int row, int column, QMargins margins,
                  Qt::Alignment alignment = {}) {
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(margins);
    cell->setSpacing(0);
    cell->addWidget(widget, 0, alignment);
    grid->addLayout(cell, row, column);
}

// A grid without spacing of its own, with the given inner padding.
inline QGridLayout* bare_grid(QWidget* owner, QMargins padding) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(padding);
    grid->setSpacing(0);
    return grid;
}

// Horizontal margins: (left, right).
inline QMargins sides(int left, int right) {
    return {left, 0, right, 0};
}
// Vertical margins: (above, below).
inline QMargins above_below(int above, int below) {
    return {0, above, 0, below};
}

}  // namespace ondrel
