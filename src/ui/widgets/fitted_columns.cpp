#include "ui/widgets/fitted_columns.hpp"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>

#include "ui/models/qt_text.hpp"

namespace ondrel {

namespace {

// The narrowest a column of no heading could get; a real column's minimum is
// its heading and usual text.
constexpr int MINIMUM_SECTION_SIZE = 16;

// Splits `available` pixels in proportion to `weights`, rounding down; the
// pixels lost to rounding go to the last column of any weight.
std::vector<int> split_in_proportion(int available, const std::vector<int>& weights) {
    const double total_weight = std::accumulate(weights.begin(), weights.end(), 0.0);
    std::vector<int> widths(weights.size(), 0);
    if (total_weight <= 0) {
        return widths;
    }
    int total = 0;
    std::size_t last_weighted = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        widths[i] = static_cast<int>(available * weights[i] / total_weight);
        total += widths[i];
        if (weights[i] > 0) {
            last_weighted = i;
        }
    }
    widths[last_weighted] += available - total;
    return widths;
}

// The widths of columns that share `available` pixels in proportion to
// `proportions`, none below its entry in `minimums`: a column whose share
// falls short of its minimum gets the minimum, and the others share what is
// left. `available` is at least the sum of the minimums.
std::vector<int> shared_widths(int available, const std::vector<int>& proportions,
                               const std::vector<int>& minimums) {
    const std::size_t count = proportions.size();
    std::vector<bool> at_minimum(count, false);
    std::vector<int> free_weights;
    int rest = 0;
    for (bool pinned_one = true; pinned_one;) {
        pinned_one = false;
        rest = available;
        free_weights.assign(count, 0);
        for (std::size_t i = 0; i < count; ++i) {
            if (at_minimum[i]) {
                rest -= minimums[i];
            } else {
                free_weights[i] = proportions[i];
            }
        }
        const std::vector<int> shares = split_in_proportion(rest, free_weights);
        for (std::size_t i = 0; i < count; ++i) {
            if (!at_minimum[i] && shares[i] < minimums[i]) {
                at_minimum[i] = true;
                pinned_one = true;
            }
        }
    }

    std::vector<int> widths = split_in_proportion(rest, free_weights);
    for (std::size_t i = 0; i < count; ++i) {
        if (at_minimum[i]) {
            widths[i] = minimums[i];
        }
    }
    return widths;
}

// What one column asks of the table, in pixels.
struct ColumnWants {
    int wanted = 0;   // with room to spare
    int minimum = 0;  // its heading and usual text whole
    GivesWay gives_way = GivesWay::first;
    std::optional<int> user;  // the user's own width, which it keeps
};

constexpr GivesWay TURNS[] = {GivesWay::first, GivesWay::second, GivesWay::last};

// The widths of the columns in `available` pixels. They fill it exactly,
// unless their minimums, or the user's own widths, need more: then the
// table scrolls.
std::vector<int> fitted_widths(int available, const std::vector<ColumnWants>& columns) {
    const std::size_t count = columns.size();
    std::vector<int> widths(count);
    for (std::size_t i = 0; i < count; ++i) {
        widths[i] = std::max(columns[i].user.value_or(columns[i].wanted), columns[i].minimum);
    }
    int excess = std::accumulate(widths.begin(), widths.end(), 0) - available;

    if (excess <= 0) {
        // Room to spare goes to the free-text columns, whose texts have no
        // usual length; without one, to every column the user left alone.
        std::vector<int> weights(count, 0);
        for (std::size_t i = 0; i < count; ++i) {
            if (!columns[i].user && columns[i].gives_way == GivesWay::first) {
                weights[i] = widths[i];
            }
        }
        if (std::accumulate(weights.begin(), weights.end(), 0) == 0) {
            for (std::size_t i = 0; i < count; ++i) {
                weights[i] = columns[i].user ? 0 : widths[i];
            }
        }
        const std::vector<int> extra = split_in_proportion(-excess, weights);
        for (std::size_t i = 0; i < count; ++i) {
            widths[i] += extra[i];
        }
        return widths;
    }

    for (const GivesWay turn : TURNS) {
        std::vector<std::size_t> giving;
        std::vector<int> proportions;
        std::vector<int> floors;
        int room = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (columns[i].user || columns[i].gives_way != turn) {
                continue;
            }
            giving.push_back(i);
            proportions.push_back(widths[i]);
            floors.push_back(columns[i].minimum);
            room += widths[i] - columns[i].minimum;
        }
        if (room >= excess) {
            const int kept = std::accumulate(proportions.begin(), proportions.end(), 0) - excess;
            const std::vector<int> shares = shared_widths(kept, proportions, floors);
            for (std::size_t j = 0; j < giving.size(); ++j) {
                widths[giving[j]] = shares[j];
            }
            return widths;
        }
        for (std::size_t j = 0; j < giving.size(); ++j) {
            widths[giving[j]] = floors[j];
        }
        excess -= room;
    }
    return widths;
}

// The width a cell needs to show `text` whole, as the view's style lays it
// out: the text in the view's font, within the item's padding and margins.
int cell_width(const QTableView* view, const QString& text) {
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.fontMetrics = view->fontMetrics();
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    return view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), view).width();
}

}  // namespace

FittedColumns::FittedColumns(QTableView* view, std::span<const TableColumn> columns,
                             bool heading_menu)
    : QObject(view),
      view_(view),
      viewport_(view->viewport()),
      columns_(columns.begin(), columns.end()),
      user_widths_(columns.size()),
      shown_choices_(columns.size()) {
    QHeaderView* header = view->horizontalHeader();
    header->setMinimumSectionSize(MINIMUM_SECTION_SIZE);
    // The columns fill the width themselves; a stretched last section would
    // be resized behind their back.
    header->setStretchLastSection(false);
    // Columns wider than the view together scroll by the pixel, not by the
    // column, so that a wide column is read a part at a time.
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(header, &QHeaderView::sectionResized, this, &FittedColumns::_on_section_resized);
    if (heading_menu) {
        header->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(header, &QHeaderView::customContextMenuRequested, this, [this](const QPoint& at) {
            QMenu* menu = build_heading_menu(view_);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(view_->horizontalHeader()->mapToGlobal(at));
        });
    }
    // After the header's own handling of a reset or of a change of layout,
    // in which it lays the sections out anew.
    connect(view->model(), &QAbstractItemModel::modelReset, this, &FittedColumns::_fit);
    connect(view->model(), &QAbstractItemModel::layoutChanged, this, &FittedColumns::_fit);
    viewport_->installEventFilter(this);
    _show_as_chosen();
}

ColumnWidths FittedColumns::user_widths() const {
    ColumnWidths widths;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (user_widths_[i] && *user_widths_[i] > 0) {
            widths.emplace_back(columns_[i].heading, *user_widths_[i]);
        }
    }
    return widths;
}

void FittedColumns::set_user_widths(const ColumnWidths& widths) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        user_widths_[i].reset();
        for (const auto& [heading, width] : widths) {
            if (heading == columns_[i].heading && width > 0) {
                user_widths_[i] = width;
            }
        }
    }
    _fit();
}

ColumnChoices FittedColumns::shown_choices() const {
    ColumnChoices choices;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (shown_choices_[i]) {
            choices.emplace_back(columns_[i].id, *shown_choices_[i]);
        }
    }
    return choices;
}

void FittedColumns::set_shown_choices(const ColumnChoices& choices) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        shown_choices_[i].reset();
        for (const auto& [id, shown] : choices) {
            if (id == columns_[i].id) {
                shown_choices_[i] = shown;
            }
        }
    }
    _show_as_chosen();
}

void FittedColumns::choose_shown(int column, bool shown) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) {
        return;
    }
    shown_choices_[static_cast<std::size_t>(column)] = shown;
    _show_as_chosen();
    emit shown_changed();
}

bool FittedColumns::is_shown(int column) const {
    return !view_->horizontalHeader()->isSectionHidden(column);
}

QMenu* FittedColumns::build_heading_menu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    int shown = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        shown += is_shown(static_cast<int>(i)) ? 1 : 0;
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const int column = static_cast<int>(i);
        QAction* action = menu->addAction(QString::fromLatin1(columns_[i].heading));
        action->setObjectName(QStringLiteral("show_") + QString::fromLatin1(columns_[i].id));
        action->setCheckable(true);
        action->setChecked(is_shown(column));
        // The last column shown stays: a table of none would have no heading
        // to bring the others back from.
        action->setEnabled(!(shown == 1 && is_shown(column)));
        connect(action, &QAction::toggled, this,
                [this, column](bool on) { choose_shown(column, on); });
    }
    return menu;
}

bool FittedColumns::eventFilter(QObject* watched, QEvent* event) {
    // Compared by address only: while the view is torn down, its viewport
    // can still send events that the half-destroyed view must not answer.
    if (watched == viewport_ && event->type() == QEvent::Resize) {
        _show_as_chosen();
    }
    return false;
}

int FittedColumns::minimum_width(int column) const {
    const TableColumn& described = columns_.at(static_cast<std::size_t>(column));
    const int usual =
        *described.usual_text == '\0' ? 0 : cell_width(view_, to_qt(described.usual_text));
    return std::max({_heading_width(column), usual, MINIMUM_SECTION_SIZE});
}

int FittedColumns::_heading_width(int column) const {
    // A heading's size hint is its text in the heading font, with the
    // heading's padding and borders, and the sort arrow's room while the
    // arrow is shown. A sorting table measures every heading with the arrow,
    // so that no heading is cut when its column is sorted by.
    QHeaderView* header = view_->horizontalHeader();
    const bool arrow_shown = header->isSortIndicatorShown();
    if (header->sectionsClickable() && !arrow_shown) {
        header->setSortIndicatorShown(true);
    }
    const int width = header->sectionSizeHint(column);
    header->setSortIndicatorShown(arrow_shown);
    return width;
}

void FittedColumns::set_bytes_counted() {
    if (!std::exchange(bytes_counted_, true)) {
        _show_as_chosen();
    }
}

void FittedColumns::_show_as_chosen() {
    QHeaderView* header = view_->horizontalHeader();
    const bool wide_window = view_->window()->width() >= WIDE_WINDOW_WIDTH;
    const int count = std::min(header->count(), static_cast<int>(columns_.size()));
    fitting_ = true;
    for (int i = 0; i < count; ++i) {
        const auto index = static_cast<std::size_t>(i);
        bool shown = true;
        switch (columns_[index].shown) {
            case ShownByDefault::always:
                break;
            case ShownByDefault::in_wide_window:
                shown = wide_window;
                break;
            case ShownByDefault::when_asked:
                shown = false;
                break;
            case ShownByDefault::once_bytes_are_counted:
                shown = bytes_counted_;
                break;
        }
        shown = shown_choices_[index].value_or(shown);
        if (header->isSectionHidden(i) == shown) {
            header->setSectionHidden(i, !shown);
        }
    }
    fitting_ = false;
    _fit();
}

void FittedColumns::_on_section_resized(int column, int /*old_width*/, int new_width) {
    if (fitting_ || column < 0 || column >= static_cast<int>(columns_.size()) ||
        view_->horizontalHeader()->isSectionHidden(column) || new_width <= 0) {
        return;
    }
    user_widths_[static_cast<std::size_t>(column)] = std::max(new_width, minimum_width(column));
    _fit();
    emit user_widths_changed();
}

void FittedColumns::_fit() {
    QHeaderView* header = view_->horizontalHeader();
    const int count = std::min(header->count(), static_cast<int>(columns_.size()));
    std::vector<ColumnWants> wants;
    std::vector<int> shown;
    for (int i = 0; i < count; ++i) {
        if (header->isSectionHidden(i)) {
            continue;
        }
        shown.push_back(i);
        const TableColumn& column = columns_[static_cast<std::size_t>(i)];
        ColumnWants want;
        want.minimum = minimum_width(i);
        want.wanted = std::max(want.minimum, column.width);
        want.gives_way = column.gives_way;
        want.user = user_widths_[static_cast<std::size_t>(i)];
        wants.push_back(want);
    }
    const std::vector<int> widths = fitted_widths(viewport_->width(), wants);
    fitting_ = true;
    for (std::size_t j = 0; j < shown.size(); ++j) {
        if (header->sectionSize(shown[j]) != widths[j]) {
            header->resizeSection(shown[j], widths[j]);
        }
    }
    fitting_ = false;
}

}  // namespace ondrel
