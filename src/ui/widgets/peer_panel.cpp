/*
 * Builds the peer table with its filter field above the event log, and turns what the user does
 * there into calls on the peer model. Two paths refill the table: a full rebuild, run when the
 * filter text changes or is cleared, reads all the peers, while apply_changes hands over only the
 * changes pending in the app. Both drain the same pending changes, so a rebuild leaves nothing old
 * for the next apply_changes. The sort in force lives in the model alone; the heading's arrow is
 * set to match it.
 */
#include "ui/widgets/peer_panel.hpp"

#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>
#include <utility>
#include <vector>

#include "ui/models/event_log_model.hpp"
#include "ui/models/peer_cells.hpp"
#include "ui/models/peer_table_model.hpp"
#include "ui/models/qt_text.hpp"
#include "ui/theme/themes.hpp"
#include "ui/widgets/double_click.hpp"
#include "ui/widgets/fitted_columns.hpp"
#include "ui/widgets/grid_cells.hpp"
#include "ui/widgets/named.hpp"
#include "ui/widgets/row_table_view.hpp"
#include "ui/widgets/selected_rows.hpp"

namespace ondrel {

namespace {

// Counts the rows the log has room for, not the lines it holds; the log's fixed height is worked
// out from it.
constexpr int EVENT_LOG_ROWS = 12;

}  // namespace

PeerPanel::PeerPanel(OndrelApp& app, EventLogModel* log, QWidget* parent)
    : QWidget(parent), app_(app) {
    auto* grid = bare_grid(this, {8, 8, 8, 8});

    grid->addLayout(_build_filter_row(), 0, 0);
    table_ = new RowTableView;
    table_->setObjectName(QStringLiteral("peer_table"));
    model_ = new PeerTableModel(table_);
    table_->setModel(model_);
    configure_table_view(table_, PEER_COLUMNS, true);
    columns_ = new FittedColumns(table_, PEER_COLUMNS, true);
    grid->addWidget(table_, 1, 0);
    connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &PeerPanel::_on_heading_clicked);
    // Several rows take one action together.
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Connected after setModel, which gives the view a new selection model; a connection made
    // earlier would be to none or to the old one.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected) {
                // `selected` holds only what was newly added, so a change that merely deselects
                // rows sends nothing.
                if (!selected.isEmpty()) {
                    emit selection_made();
                }
            });
    // A click on a row already selected selects nothing new, yet it is the
    // table the user turned to.
    on_mouse_press(table_->viewport(), [this] { emit selection_made(); });
    // The row comes from the selection, not from the mouse position: the topmost when several are
    // selected. With nothing selected it is -1 and no request is sent.
    on_left_double_click(table_->viewport(), [this] {
        if (const int row = first_selected_row(table_); row >= 0) {
            emit details_requested(to_qt(model_->ip_at(row)));
        }
    });

    place(grid, new QLabel(QStringLiteral("Event Log")), 2, 0, above_below(8, 0), Qt::AlignLeft);
    auto* log_view = new RowTableView;
    log_view->setObjectName(QStringLiteral("event_log"));
    log_view->setModel(log);
    configure_table_view(log_view, EVENT_LOG_COLUMNS, false);
    log_columns_ = new FittedColumns(log_view, EVENT_LOG_COLUMNS);
    // The log is a fixed number of rows tall: its frame, its heading row and
    // the rows, measured in the theme's style. The peer table takes the rest.
    log_view->ensurePolished();
    log_view->setFixedHeight(2 * log_view->frameWidth() +
                             log_view->horizontalHeader()->sizeHint().height() +
                             EVENT_LOG_ROWS * TABLE_ROW_HEIGHT);
    grid->addWidget(log_view, 3, 0);

    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
}

QLayout* PeerPanel::_build_filter_row() {
    auto* row = new QGridLayout;
    row->setContentsMargins(0, 0, 0, 4);
    row->setSpacing(0);
    row->addWidget(new QLabel(QStringLiteral("Peers")), 0, 0, Qt::AlignLeft);
    filter_entry_ = named(new QLineEdit, "peer_filter_entry");
    filter_entry_->setAccessibleName(QStringLiteral("Filter peers"));
    filter_entry_->setPlaceholderText(QStringLiteral("Filter peers"));
    place(row, filter_entry_, 0, 1, sides(10, 5));
    // Runs at each change of the text, so the table follows the typing. The model does not exist
    // yet at this point, so no text may be set before the constructor has made it.
    connect(filter_entry_, &QLineEdit::textChanged, this, &PeerPanel::refresh);
    auto* clear_button = named(new QPushButton(QStringLiteral("Clear")), "peer_clear_button");
    place(row, clear_button, 0, 2, sides(3, 0));
    connect(clear_button, &QPushButton::clicked, this, &PeerPanel::clear_filter);
    clear_button_ = clear_button;
    row->setColumnStretch(1, 1);
    return row;
}

// View rows go straight to the model as its rows, with no proxy between them.
QStringList PeerPanel::selected_ips() const {
    QStringList ips;
    for (int row : selected_rows(table_)) {
        ips << to_qt(model_->ip_at(row));
    }
    return ips;
}

void PeerPanel::set_peers_enabled(bool on) {
    // The casts give the list one element type; clear_button_ is already a QWidget pointer.
    for (QWidget* control :
         {static_cast<QWidget*>(filter_entry_), clear_button_, static_cast<QWidget*>(table_)}) {
        control->setEnabled(on);
    }
}

QMenu* PeerPanel::build_heading_menu() {
    QMenu* menu = columns_->build_heading_menu(this);
    menu->setObjectName(QStringLiteral("peer_heading_menu"));
    return menu;
}

QString PeerPanel::filter_text() const {
    return filter_entry_->text();
}

void PeerPanel::refresh() {
    _rebuild(model_->shown().sort());
}

void PeerPanel::_rebuild(std::optional<PeerSort> sort) {
    // Changes taken now are in the peers read below.
    app_.take_peer_changes();
    // The filter is read from the field at this moment, so a caller that changes the text must do
    // so first.
    model_->rebuild(make_peer_filter(to_std(filter_text())), sort, app_.all_peers());
}

void PeerPanel::apply_changes() {
    model_->apply_changes(app_.take_peer_changes());
}

// A column out of range is ignored, which also keeps the cast to PeerColumn within the table's
// columns. The model is sorted before the signal goes out, so a slot that asks for current_sort
// gets the new order.
void PeerPanel::sort_by_column(int column, bool descending) {
    if (column < 0 || column >= static_cast<int>(PEER_COLUMN_COUNT)) {
        return;
    }
    model_->sort_by(PeerSort{static_cast<PeerColumn>(column), descending});
    emit sort_changed();
    table_->horizontalHeader()->setSortIndicatorShown(true);
    table_->horizontalHeader()->setSortIndicator(
        column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

std::optional<TableSort> PeerPanel::current_sort() const {
    const std::optional<PeerSort>& sort = model_->shown().sort();
    if (!sort) {
        return std::nullopt;
    }
    // The enum value serves as an index here, so PeerColumn and PEER_COLUMNS must keep the same
    // order.
    return TableSort{PEER_COLUMNS[static_cast<std::size_t>(sort->column)].id, sort->descending};
}

// An id that matches no column leaves the present sort alone and sends no signal.
void PeerPanel::sort_by_id(const TableSort& sort) {
    for (std::size_t i = 0; i < PEER_COLUMN_COUNT; ++i) {
        if (sort.column == PEER_COLUMNS[i].id) {
            sort_by_column(static_cast<int>(i), sort.descending);
        }
    }
}

void PeerPanel::_on_heading_clicked(int column) {
    if (column < 0 || column >= static_cast<int>(PEER_COLUMN_COUNT)) {
        return;
    }
    // Ascending, descending, then the table's own order again.
    const std::optional<PeerSort>& sort = model_->shown().sort();
    // With no sort, clicks on column 2 give 2 ascending, 2 descending, then none. A click on
    // column 3 while 2 is sorted starts at 3 ascending, whatever the direction of 2.
    if (!sort || static_cast<int>(sort->column) != column) {
        sort_by_column(column, false);
    } else if (!sort->descending) {
        sort_by_column(column, true);
    } else {
        model_->sort_by(std::nullopt);
        table_->horizontalHeader()->setSortIndicatorShown(false);
        emit sort_changed();
    }
}

// Drops the sort as well as the text, and sends sort_changed even when no column was sorted.
void PeerPanel::clear_filter() {
    table_->horizontalHeader()->setSortIndicatorShown(false);
    // One rebuild, not one for the emptied text and another here.
    const QSignalBlocker quiet(filter_entry_);
    // Must come before the rebuild, which reads the field. Were its signal let through, refresh
    // would first rebuild with the old sort.
    filter_entry_->clear();
    _rebuild(std::nullopt);
    emit sort_changed();
}

}  // namespace ondrel
