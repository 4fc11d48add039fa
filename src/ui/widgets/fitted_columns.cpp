#include "ui/widgets/fitted_columns.hpp"

#include <QEvent>
#include <QHeaderView>
#include <QObject>
#include <QTableView>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace ondrel {

namespace {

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
// left. When the minimums alone need more than `available`, the columns share
// it in proportion to their minimums instead, so that each falls short by the
// same part and the columns still fill exactly `available`.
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

// Refits the columns whenever the view's viewport changes size.
class ColumnFitter : public QObject {
  public:
    ColumnFitter(QTableView* view, std::span<const TableColumn> columns)
        : QObject(view), view_(view), viewport_(view->viewport()) {
        // Narrow enough for the share of any heading at the window's minimum size.
        view->horizontalHeader()->setMinimumSectionSize(MINIMUM_COLUMN_WIDTH);
        for (const TableColumn& column : columns) {
            proportions_.push_back(column.width);
        }
        viewport_->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Compared by address only: while the view is torn down, its viewport
        // can still send events that the half-destroyed view must not answer.
        if (watched == viewport_ && event->type() == QEvent::Resize) {
            fit();
        }
        return false;
    }

  private:
    void fit() {
        QHeaderView* header = view_->horizontalHeader();
        const int count = std::min(header->count(), static_cast<int>(proportions_.size()));
        // A heading's size hint is its text in the heading font, with the
        // heading's padding and borders.
        std::vector<int> minimums;
        for (int i = 0; i < count; ++i) {
            minimums.push_back(header->sectionSizeHint(i));
        }
        const std::vector<int> proportions(proportions_.begin(), proportions_.begin() + count);
        const std::vector<int> widths =
            shared_widths(view_->viewport()->width(), proportions, minimums);
        for (int i = 0; i < count; ++i) {
            header->resizeSection(i, widths[static_cast<std::size_t>(i)]);
        }
    }

    QTableView* view_;
    QWidget* viewport_;
    std::vector<int> proportions_;
};

}  // namespace

void fit_columns_to_width(QTableView* view, std::span<const TableColumn> columns) {
    new ColumnFitter(view, columns);
}

}  // namespace ondrel
