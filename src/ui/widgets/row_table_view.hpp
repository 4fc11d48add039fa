#pragma once
// A table view for tables of whole rows, which behaves and looks as a list of
// rows: Home and End go to the first and the last row rather than to the
// first and the last cell of the current row, and while the table has the
// focus its current row is framed whole, not cell by cell.

#include <QTableView>

namespace ondrel {

class RowTableView : public QTableView {
    Q_OBJECT
  public:
    explicit RowTableView(QWidget* parent = nullptr);

  protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void paintEvent(QPaintEvent* event) override;
    // The frame comes and goes with the current row and with the focus: its
    // whole row is painted again, not only the current cell.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void _repaint_row(const QModelIndex& index);
};

}  // namespace ondrel
