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
};

}  // namespace ondrel
