/*
 * Lists rows supplied by a callback and lets the user ask for one action on the selected ones. The
 * window applies nothing itself: the button emits the chosen action, selected_ips tells which
 * peers it is meant for, and refresh runs the callback again to show the outcome.
 */
#include "ui/windows/policy_list_window.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include <algorithm>
#include <utility>

#include "core/peer_action.hpp"
#include "ui/models/qt_text.hpp"
#include "ui/models/text_rows_model.hpp"
#include "ui/widgets/choice_combo_box.hpp"
#include "ui/widgets/closing_keys.hpp"
#include "ui/widgets/named.hpp"
#include "ui/widgets/row_table_view.hpp"

namespace ondrel {

// `load_rows` runs once here and again on each refresh, so whatever it captures must live as long
// as the window.
PolicyListWindow::PolicyListWindow(const QString& title, QSize size,
                                   std::span<const TableColumn> columns,
                                   std::function<Rows()> load_rows, QWidget* owner)
    : QWidget(owner, Qt::Window), load_rows_(std::move(load_rows)) {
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

    // Calls the member, since the parameter of nearly the same name has been moved from.
    model_ = new TextRowsModel(headings, load_rows_(), table_);
    table_->setModel(model_);
    configure_table_view(table_, columns, false);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 6, 8, 8);
    row->setSpacing(0);
    row->addWidget(new QLabel(QStringLiteral("Selected Peer Action")));
    row->addSpacing(6);
    action_choice_ = named(new ChoiceComboBox(12), "list_action_choice");
    action_choice_->setAccessibleName(QStringLiteral("Selected peer action"));
    for (PeerAction action : PEER_ACTIONS) {
        action_choice_->addItem(to_qt(action_text(action)));
    }
    action_choice_->set_shown_text(to_qt(action_text(PeerAction::observe)));
    row->addWidget(action_choice_);
    row->addSpacing(6);
    apply_button_ =
        named(new QPushButton(QStringLiteral("Apply to Selected")), "list_apply_button");
    row->addWidget(apply_button_);
    row->addStretch(1);
    add_close_button(row, this);
    grid->addLayout(row, 1, 0);
    close_on_keys(this);
    // The action is read at the click, not when it was picked. The signal is sent even with no row
    // selected, so a receiver must expect an empty selected_ips.
    connect(apply_button_, &QPushButton::clicked, this,
            [this] { emit apply_requested(action_choice_->shown_text()); });
}

QStringList PolicyListWindow::selected_ips() const {
    // A row counts only when all its columns are selected.
    QModelIndexList rows = table_->selectionModel()->selectedRows();
    // The selection need not come in row order: picking row 4 and then row 1 must still give 1, 4.
    std::sort(rows.begin(), rows.end());
    QStringList ips;
    for (const QModelIndex& row : rows) {
        ips << model_->data(model_->index(row.row(), 0)).toString();
    }
    return ips;
}

void PolicyListWindow::refresh() {
    model_->set_rows(load_rows_());
}

}  // namespace ondrel
