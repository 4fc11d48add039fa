/*
 * Shows when a peer was connected within a chosen stretch of time, as a painted bar with a summary
 * in words. Picking a range sets the window's two ends and the spans inside it, and the labels and
 * the bar are then all drawn from those same values. The bar keeps no copy: it reads them from the
 * strip at each paint, so a change has to be followed by a repaint.
 */
#include "ui/widgets/presence_strip.hpp"

#include <QApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <utility>

#include "ui/models/connection_cells.hpp"
#include "ui/widgets/grid_cells.hpp"
#include "ui/widgets/named.hpp"
#include "ui/widgets/time_range_box.hpp"

namespace ondrel {

namespace {

constexpr int BAR_HEIGHT = 18;

QString local_time_text(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}  // namespace

// The bar itself, painted in the colours of the application's palette, so
// that it follows the theme.
class PresenceStrip::Bar : public QWidget {
  public:
    explicit Bar(const PresenceStrip& strip) : strip_(strip) {
        setMinimumHeight(BAR_HEIGHT);
        setMaximumHeight(BAR_HEIGHT);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const QPalette colours = QApplication::palette();
        QPainter painter(this);
        // One pixel less each way, because drawRect with a thin pen paints its right and bottom
        // lines just outside the rectangle it is given.
        const QRect frame = rect().adjusted(0, 0, -1, -1);
        painter.fillRect(frame, colours.color(QPalette::Base));
        // At least 1, so that an empty window cannot divide by zero; a double, so that the
        // quotients below keep their fractions.
        const double span =
            static_cast<double>(std::max<std::int64_t>(1, strip_.to_ - strip_.from_));
        const double width = frame.width() - 1;
        // Times become pixels by their share of the window. With a width of 100 and a window of
        // 3600 s, a span from 900 s to 1800 s after its start runs from x = 26 to x = 51. Nothing
        // is clipped here, so the spans must already lie within the window.
        for (const PresenceSpan& shown : strip_.shown_) {
            const int left =
                frame.left() + 1 + static_cast<int>((shown.first - strip_.from_) / span * width);
            const int right =
                frame.left() + 1 + static_cast<int>((shown.last - strip_.from_) / span * width);
            // A connection seen once is a moment: at least a pixel wide.
            painter.fillRect(QRect(QPoint(left, frame.top() + 1),
                                   QPoint(std::max(left, right), frame.bottom() - 1)),
                             colours.color(QPalette::Highlight));
        }
        // The border comes last because a span that lasts until now reaches into its right line
        // and would otherwise paint over it.
        painter.setPen(colours.color(QPalette::Mid));
        painter.drawRect(frame);
    }

  private:
    const PresenceStrip& strip_;
};

PresenceStrip::PresenceStrip(std::vector<PresenceSpan> spans, QWidget* parent)
    : QWidget(parent), spans_(std::move(spans)) {
    auto* grid = bare_grid(this, {});
    auto* caption = new QLabel(QStringLiteral("Presence:"));
    caption->setContentsMargins(0, 2, 10, 2);
    grid->addWidget(caption, 0, 0, Qt::AlignLeft);
    range_ = named(new TimeRangeBox, "presence_range");
    grid->addWidget(range_, 0, 1, Qt::AlignLeft);
    summary_ = named(new QLabel, "presence_summary");
    place(grid, summary_, 0, 2, sides(10, 0), Qt::AlignLeft);
    // The summary's column takes the spare width, which keeps the caption and the range box
    // together at the left.
    grid->setColumnStretch(2, 1);

    bar_ = new Bar(*this);
    bar_->setObjectName(QStringLiteral("presence_bar"));
    auto* bar_cell = new QHBoxLayout;
    bar_cell->setContentsMargins(above_below(6, 2));
    bar_cell->addWidget(bar_);
    grid->addLayout(bar_cell, 1, 0, 1, 3);
    start_ = named(new QLabel, "presence_start");
    grid->addWidget(start_, 2, 0, 1, 2, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("now")), 2, 2, Qt::AlignRight);

    connect(range_, &QComboBox::currentIndexChanged, this, &PresenceStrip::_show_range);
    // The connection above reports later changes only, so the first range is shown by hand. This
    // has to come after the labels and the bar exist, since they are all written to.
    _show_range();
}

void PresenceStrip::_show_range() {
    // The clock is read once per call, so both ends belong to the same moment; the window then
    // stands still until another range is picked.
    to_ = QDateTime::currentSecsSinceEpoch();
    from_ = to_ - range_->minutes() * 60;
    shown_ = spans_within(spans_, from_, to_);
    summary_->setText(summary());
    start_->setText(local_time_text(from_));
    bar_->update();
}

QString PresenceStrip::summary() const {
    std::int64_t connected = 0;
    for (const PresenceSpan& span : shown_) {
        // A connection seen once adds 0 seconds yet counts as a period: spans of 100 to 160 and
        // 200 to 200 make 60 seconds in 2 periods. For that reason "not connected" depends on the
        // list being empty, not on a sum of 0.
        connected += span.last - span.first;
    }
    if (shown_.empty()) {
        return QStringLiteral("not connected");
    }
    return QString::fromStdString(human_duration(static_cast<double>(connected))) +
           QStringLiteral(" connected, in %1 period(s)").arg(shown_.size());
}

}  // namespace ondrel
