#include "ui/widgets/fitted_columns.hpp"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>

#include <algorithm>
#include <cstddef>
#include <numeric>

#include "ui/models/qt_text.hpp"

namespace ondrel {

namespace {

// The narrowest a column gets, by the user's hand or by giving way: room for
// an ellipsis.
constexpr int MINIMUM_COLUMN_WIDTH = 16;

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
    if (std::accumulate(minimums.begin(), minimums.end(), 0) >= available) {
        return split_in_proportion(available, minimums);
    }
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
    int heading = 0;  // its heading whole: where it stops at its first turn to give way
    GivesWay gives_way = GivesWay::first;
    std::optional<int> user;  // the user's own width, which it keeps
};

// One turn of giving way: the columns of one kind come down toward a floor,
// their heading's width or the narrowest a column gets.
struct Turn {
    GivesWay who;
    bool down_to_heading;
};
constexpr Turn TURNS[] = {
    {GivesWay::first, true},   {GivesWay::first, false}, {GivesWay::second, true},
    {GivesWay::second, false}, {GivesWay::last, true},   {GivesWay::last, false},
};

// The widths of the columns in `available` pixels. They fill it exactly,
// unless the user's own widths leave the others too little.
std::vector<int> fitted_widths(int available, const std::vector<ColumnWants>& columns) {
    const std::size_t count = columns.size();
    std::vector<int> widths(count);
    for (std::size_t i = 0; i < count; ++i) {
        widths[i] = columns[i].user.value_or(columns[i].wanted);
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

    for (const Turn& turn : TURNS) {
        std::vector<std::size_t> giving;
        std::vector<int> proportions;
        std::vector<int> floors;
        int room = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (columns[i].user || columns[i].gives_way != turn.who) {
                continue;
            }
            const int floor = std::min(
                widths[i], turn.down_to_heading ? columns[i].heading : MINIMUM_COLUMN_WIDTH);
            giving.push_back(i);
            proportions.push_back(widths[i]);
            floors.push_back(floor);
            room += widths[i] - floor;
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

FittedColumns::FittedColumns(QTableView* view, std::span<const TableColumn> columns)
    : QObject(view),
      view_(view),
      viewport_(view->viewport()),
      columns_(columns.begin(), columns.end()),
      user_widths_(columns.size()) {
    QHeaderView* header = view->horizontalHeader();
    header->setMinimumSectionSize(MINIMUM_COLUMN_WIDTH);
    // The columns fill the width themselves; a stretched last section would
    // be resized behind their back.
    header->setStretchLastSection(false);
    connect(header, &QHeaderView::sectionResized, this, &FittedColumns::_on_section_resized);
    // After the header's own handling of a reset or of a change of layout,
    // in which it lays the sections out anew.
    connect(view->model(), &QAbstractItemModel::modelReset, this, &FittedColumns::_fit);
    connect(view->model(), &QAbstractItemModel::layoutChanged, this, &FittedColumns::_fit);
    viewport_->installEventFilter(this);
    _fit();
}

ColumnWidths FittedColumns::user_widths() const {
    ColumnWidths widths;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (user_widths_[i]) {
            widths.emplace_back(columns_[i].heading, *user_widths_[i]);
        }
    }
    return widths;
}

void FittedColumns::set_user_widths(const ColumnWidths& widths) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        user_widths_[i].reset();
        for (const auto& [heading, width] : widths) {
            if (heading == columns_[i].heading) {
                user_widths_[i] = std::max(width, MINIMUM_COLUMN_WIDTH);
            }
        }
    }
    _fit();
}

bool FittedColumns::eventFilter(QObject* watched, QEvent* event) {
    // Compared by address only: while the view is torn down, its viewport
    // can still send events that the half-destroyed view must not answer.
    if (watched == viewport_ && event->type() == QEvent::Resize) {
        _fit();
    }
    return false;
}

void FittedColumns::set_column_hidden(int column, bool hidden) {
    fitting_ = true;
    view_->horizontalHeader()->setSectionHidden(column, hidden);
    fitting_ = false;
    _fit();
}

void FittedColumns::_on_section_resized(int column, int /*old_width*/, int new_width) {
    if (fitting_ || column < 0 || column >= static_cast<int>(columns_.size())) {
        return;
    }
    // After a reset or a change of layout (a sort), the header gives a
    // column that was hidden before it the width it had then, none: a width
    // below the least a drag gives is never the user's (the columns are
    // fitted anew once the model is done).
    if (new_width < MINIMUM_COLUMN_WIDTH) {
        return;
    }
    user_widths_[static_cast<std::size_t>(column)] = new_width;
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
        // A heading's size hint is its text in the heading font, with the
        // heading's padding and borders.
        want.heading = header->sectionSizeHint(i);
        want.wanted = std::max(want.heading, *column.usual_text == '\0'
                                                 ? column.width
                                                 : cell_width(view_, to_qt(column.usual_text)));
        want.gives_way = column.gives_way;
        want.user = user_widths_[static_cast<std::size_t>(i)];
        wants.push_back(want);
    }
    const std::vector<int> widths = fitted_widths(viewport_->width(), wants);
    fitting_ = true;
    for (std::size_t j = 0; j < shown.size(); ++j) {
        header->resizeSection(shown[j], widths[j]);
    }
    fitting_ = false;
}

}  // namespace ondrel
