#include "ui/windows/policy_list_window.hpp"

#include <QGridLayout>
#include <QStringList>

#include <utility>

#include "ui/models/text_rows_model.hpp"
#include "ui/widgets/row_table_view.hpp"

namespace ondrel {

PolicyListWindow::PolicyListWindow(const QString& title, QSize size,
                                   std::span<const TableColumn> columns,
                                   std::vector<std::vector<std::string>> rows, QWidget* owner)
    : QWidget(owner, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    resize(size);

    QStringList headings;
    for (const TableColumn& column : columns) {
        headings << QString::fromLatin1(column.heading);
    }
    table_ = new RowTableView;
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(table_, 0, 0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);

    table_->setModel(new TextRowsModel(headings, std::move(rows), table_));
    configure_table_view(table_, columns, false);
}

}  // namespace ondrel
