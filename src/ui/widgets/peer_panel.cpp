#include "ui/widgets/peer_panel.hpp"

#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTreeView>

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

namespace ondrel {

namespace {

constexpr int EVENT_LOG_ROWS = 12;

}  // namespace

PeerPanel::PeerPanel(OndrelApp& app, EventLogModel* log, QWidget* parent)
    : QWidget(parent), app_(app) {
    auto* grid = bare_grid(this, {8, 8, 8, 8});

    grid->addWidget(new QLabel(QStringLiteral("Peers")), 0, 0, Qt::AlignLeft);
    table_ = new QTreeView;
    table_->setObjectName(QStringLiteral("peer_table"));
    model_ = new PeerTableModel(table_);
    table_->setModel(model_);
    configure_table_view(table_, PEER_COLUMNS, false);
    fit_columns_to_width(table_, PEER_COLUMNS);
    grid->addWidget(table_, 1, 0);
    on_left_double_click(table_->viewport(), [this] {
        const QModelIndexList selected = table_->selectionModel()->selectedRows();
        if (!selected.isEmpty()) {
            emit details_requested(to_qt(model_->ip_at(selected.first().row())));
        }
    });

    place(grid, new QLabel(QStringLiteral("Event Log")), 2, 0, above_below(8, 0), Qt::AlignLeft);
    auto* log_view = new QTreeView;
    log_view->setObjectName(QStringLiteral("event_log"));
    log_view->setModel(log);
    configure_table_view(log_view, EVENT_LOG_COLUMNS, false);
    fit_columns_to_width(log_view, EVENT_LOG_COLUMNS);
    // The log is a fixed number of rows tall: its frame, its heading row and
    // the rows, measured in the theme's style. The peer table takes the rest.
    log_view->ensurePolished();
    log_view->setFixedHeight(2 * log_view->frameWidth() + log_view->header()->sizeHint().height() +
                             EVENT_LOG_ROWS * TABLE_ROW_HEIGHT);
    grid->addWidget(log_view, 3, 0);

    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
}

void PeerPanel::refresh() {
    std::vector<PeerRow> rows;
    for (const PeerRecord& peer : app_.peer_rows()) {
        rows.push_back(peer_row(peer));
    }
    model_->set_rows(std::move(rows));
}

}  // namespace ondrel
