#include "ui/widgets/row_table_view.hpp"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace ondrel {

RowTableView::RowTableView(QWidget* parent) : QTableView(parent) {}

QModelIndex RowTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // A table view goes to another row on Home and End only with Control held.
    if (action == MoveHome || action == MoveEnd) {
        modifiers |= Qt::ControlModifier;
    }
    return QTableView::moveCursor(action, modifiers);
}

void RowTableView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !(hasFocus() || viewport()->hasFocus())) {
        return;
    }
    // The frame spans the row and is drawn by the base style, as a tree view
    // draws it: the style sheet's `outline: 0` takes away only the frames of
    // single cells.
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    frame.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    const bool selected = selectionModel() != nullptr && selectionModel()->isSelected(current);
    frame.backgroundColor = palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled,
                                            selected ? QPalette::Highlight : QPalette::Window);
    const QHeaderView* columns = horizontalHeader();
    frame.rect = QRect(-columns->offset(), rowViewportPosition(current.row()), columns->length(),
                       rowHeight(current.row()));
    QPainter painter(viewport());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter);
}

void RowTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    _repaint_row(previous);
    _repaint_row(current);
}

void RowTableView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    _repaint_row(currentIndex());
}

void RowTableView::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    _repaint_row(currentIndex());
}

void RowTableView::_repaint_row(const QModelIndex& index) {
    if (index.isValid()) {
        viewport()->update(QRect(0, rowViewportPosition(index.row()), viewport()->width(),
                                 rowHeight(index.row())));
    }
}

}  // namespace ondrel
