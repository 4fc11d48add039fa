/*
 * Draws recorded activity as line charts over time and the peers of the same span as two bar
 * charts. The constructor builds widgets and charts once; refresh() then reads the points of the
 * chosen span, splits them into runs, and refills series, axes and bars, so later calls reuse the
 * same chart objects. The FIGURES table ties it together: it decides which chart draws a figure,
 * in which colour, and what the hover text says. The points kept by the last refresh also answer
 * hover lookups. Colours are set apart from data, by apply_palette().
 */
#include "ui/windows/activity_window.hpp"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QDateTimeAxis>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QList>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QToolTip>
#include <QValueAxis>

#include <algorithm>
#include <chrono>

#include "core/traffic.hpp"
#include "ui/models/qt_text.hpp"
#include "ui/theme/themes.hpp"
#include "ui/widgets/closing_keys.hpp"
#include "ui/widgets/named.hpp"
#include "ui/widgets/time_range_box.hpp"

namespace ondrel {

namespace {

// Chart titles in bold, a size above the labels, in the theme's text colour
// (see apply_palette): readable on both themes' backgrounds.
void set_title_font(QChart* chart) {
    QFont font = chart->titleFont();
    font.setBold(true);
    font.setPointSize(11);
    chart->setTitleFont(font);
}

// One figure of a point: its name in the charts and the hover text, and the
// chart that draws it (0 the levels, 1 the events, 2 the bandwidth, -1 none).
struct Figure {
    const char* name;
    // A pointer to member, so that one loop can read whichever count a table entry names.
    std::int64_t ActivityPoint::*field;
    int chart;
};
constexpr int BANDWIDTH_CHART = 2;
// The window's height with the traffic row.
constexpr int TALL_HEIGHT = 900;
// The order sets the line colours, the legend and the hover text. The first entry must not belong
// to the bandwidth chart, because point_text_near() puts the colon after the time in front of that
// entry. A chart can have at most four figures, one for each of LINE_COLOURS; the first chart uses
// all four.
constexpr Figure FIGURES[] = {
    {"connections", &ActivityPoint::connections, 0},
    {"established", &ActivityPoint::established, 0},
    {"unique peers", &ActivityPoint::unique_peers, 0},
    {"listeners", &ActivityPoint::listeners, 0},
    {"new peers", &ActivityPoint::new_peers, 1},
    {"reconnects", &ActivityPoint::reconnects, 1},
    {"blocked hits", &ActivityPoint::blocked_hits, 1},
    {"scans", &ActivityPoint::scans, -1},
    {"in", &ActivityPoint::bytes_in, BANDWIDTH_CHART},
    {"out", &ActivityPoint::bytes_out, BANDWIDTH_CHART},
};

// Line colours that read on the dark and on the light background alike.
constexpr const char* LINE_COLOURS[] = {"#e0453a", "#3d8fd1", "#3fa34d", "#d99a2b"};

constexpr int LINE_WIDTH = 2;
// The least room between two time labels.
constexpr int LABEL_GAP = 12;
// The dot that shows a point recorded alone, between two gaps.
constexpr qreal LONE_POINT_SIZE = 6;

// Widened before multiplying, so the product is 64-bit: minute 2 gives 120,000 ms.
qint64 msecs_of(std::int64_t minute) {
    return static_cast<qint64>(minute) * 60 * 1000;
}

// The name must not be empty, since its first character is replaced.
QString capitalised(const char* name) {
    QString text = QString::fromLatin1(name);
    text[0] = text[0].toUpper();
    return text;
}

// The ordering for std::lower_bound in point_text_near(), which compares a point with a plain time
// instead of with another point.
bool before_msecs(const ActivityPoint& point, qint64 msecs) {
    return msecs_of(point.minute) < msecs;
}

bool moved_bytes(const ActivityPoint& point) {
    return point.bytes_in != 0 || point.bytes_out != 0;
}

// The name of a figure in a chart's legend: "Bytes in" for the bandwidth.
QString line_name(const Figure& figure) {
    return figure.chart == BANDWIDTH_CHART
               ? QStringLiteral("Bytes ") + QString::fromLatin1(figure.name)
               : capitalised(figure.name);
}

}  // namespace

ActivityWindow::ActivityWindow(OndrelApp& app, const ThemePalette& palette, QWidget* owner)
    : QWidget(owner, Qt::Window), app_(app) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Activity"));
    resize(1320, 720);

    auto* grid = new QGridLayout(this);
    grid_ = grid;
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Show")));
    // Made before the charts: _fit_ticks(), which runs whenever a plot area changes, asks this box
    // for the number of ticks.
    range_ = named(new TimeRangeBox, "activity_range");
    top->addWidget(range_);
    top->addSpacing(12);
    hover_label_ = named(new QLabel, "activity_hover");
    hover_label_->setTextFormat(Qt::PlainText);
    top->addWidget(hover_label_, 1);
    add_close_button(top, this);
    grid->addLayout(top, 0, 0, 1, 2);
    close_on_keys(this);

    empty_label_ = named(
        new QLabel(QStringLiteral("No activity recorded in this span yet. Every scan adds its "
                                  "figures to the point of its minute: start monitoring, or "
                                  "press Scan Now, and the charts fill in.")),
        "activity_empty");
    empty_label_->setWordWrap(true);
    grid->addWidget(empty_label_, 1, 0, 1, 2);

    // The last argument is the chart's index in charts_ as well as its number in FIGURES;
    // refresh() relies on the two being equal when it picks the bandwidth scale.
    _build_chart(charts_[0], "Connections", 0);
    _build_chart(charts_[1], "Events per minute", 1);
    _build_chart(charts_[2], "Bandwidth per minute", BANDWIDTH_CHART);
    grid->addWidget(charts_[0].view, 2, 0);
    grid->addWidget(charts_[1].view, 3, 0);
    grid->addWidget(charts_[2].view, 4, 0);
    _build_bar_chart(countries_, "Peers by country", "countries_chart");
    countries_.notice =
        named(new QLabel(QStringLiteral("All peers in this span are local addresses")),
              "countries_notice");
    set_style_role(countries_.notice, NOTICE_LABEL);
    countries_.notice->setAlignment(Qt::AlignCenter);
    countries_.notice->setWordWrap(true);
    // The notice lies on top of the chart view, so mouse events must pass through it to reach the
    // view.
    countries_.notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    countries_.notice->hide();
    auto* over = new QGridLayout(countries_.view);
    over->addWidget(countries_.notice, 0, 0, Qt::AlignCenter);
    // The row spans of the right column are provisional and overlap in row 3. The first refresh()
    // settles them, depending on whether there is traffic to show.
    grid->addWidget(countries_.view, 2, 1, 2, 1);
    _build_bar_chart(top_peers_, "Top peers by traffic", "top_peers_chart");
    grid->addWidget(top_peers_.view, 3, 1, 2, 1);
    grid->setRowStretch(2, 3);
    grid->setRowStretch(3, 2);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);

    // Needs every chart to exist already, as it goes through all of them.
    apply_palette(palette);
    connect(range_, &QComboBox::currentIndexChanged, this, &ActivityWindow::refresh);
    refresh();
    // Room for the traffic row, where it is shown when the window opens.
    if (!charts_[BANDWIDTH_CHART].view->isHidden()) {
        // The test uses isHidden() because the window itself is not shown yet: isVisible() would
        // be false for each child, even one that will appear with the window.
        resize(width(), TALL_HEIGHT);
    }
}

// `which` must be 0, 1 or 2, as it also indexes the object names below. `chart` is captured by
// reference for the resize handler, so it must stay at its address as long as the window lives;
// the elements of charts_ do.
void ActivityWindow::_build_chart(Chart& chart, const char* title, int which) {
    chart.chart = new QChart;
    chart.chart->setTitle(QString::fromLatin1(title));
    set_title_font(chart.chart);
    chart.chart->setBackgroundRoundness(0);
    chart.chart->setPlotAreaBackgroundVisible(true);
    chart.chart->legend()->setAlignment(Qt::AlignBottom);
    chart.time_axis = new QDateTimeAxis;
    chart.value_axis = new QValueAxis;
    // Counts are whole; the bandwidth counts in its unit, fractions included.
    chart.value_axis->setLabelFormat(which == BANDWIDTH_CHART ? QStringLiteral("%g")
                                                              : QStringLiteral("%d"));
    // The axes join the chart before any line is made, because _keep_series() attaches each new
    // series to them.
    chart.chart->addAxis(chart.time_axis, Qt::AlignBottom);
    chart.chart->addAxis(chart.value_axis, Qt::AlignLeft);
    // Counts only the figures of this chart, so every chart starts again at the first colour.
    std::size_t colour = 0;
    for (const Figure& figure : FIGURES) {
        if (figure.chart != which) {
            continue;
        }
        chart.lines.push_back(
            Line{figure.field, line_name(figure), QColor(LINE_COLOURS[colour++]), {}});
        // Starts with one empty series, which puts the figure in the legend before any data is
        // read.
        _keep_series(chart, chart.lines.back(), 1);
    }
    connect(chart.chart, &QChart::plotAreaChanged, this, [this, &chart] { _fit_ticks(chart); });
    chart.view = new QChartView(chart.chart);
    const char* const names[] = {"levels_chart", "events_chart", "bandwidth_chart"};
    chart.view->setObjectName(QString::fromLatin1(names[which]));
    chart.view->setRenderHint(QPainter::Antialiasing);
}

void ActivityWindow::_build_bar_chart(BarChart& chart, const char* title, const char* name) {
    chart.chart = new QChart;
    chart.chart->setTitle(QString::fromLatin1(title));
    set_title_font(chart.chart);
    chart.chart->setBackgroundRoundness(0);
    chart.chart->setPlotAreaBackgroundVisible(true);
    chart.chart->legend()->setVisible(false);
    auto* series = new QHorizontalBarSeries;
    chart.bars = new QBarSet(QStringLiteral("Peers"));
    series->append(chart.bars);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    series->setLabelsFormat(QStringLiteral("@value"));
    // Counts print whole; sizes in their unit with up to three digits.
    series->setLabelsPrecision(3);
    chart.chart->addSeries(series);
    chart.category_axis = new QBarCategoryAxis;
    chart.count_axis = new QValueAxis;
    chart.count_axis->setLabelFormat(QStringLiteral("%g"));
    chart.chart->addAxis(chart.category_axis, Qt::AlignLeft);
    chart.chart->addAxis(chart.count_axis, Qt::AlignBottom);
    // A series can be attached to an axis only once both belong to the same chart, hence after
    // addSeries() and addAxis().
    series->attachAxis(chart.category_axis);
    series->attachAxis(chart.count_axis);
    chart.view = new QChartView(chart.chart);
    chart.view->setObjectName(QString::fromLatin1(name));
    chart.view->setRenderHint(QPainter::Antialiasing);
}

void ActivityWindow::_show_bars(BarChart& chart, const QStringList& names,
                                const QList<qreal>& values, qreal least_range) {
    // Bars are laid out from the bottom up: the longest goes last, to the top.
    QStringList bottom_up(names.rbegin(), names.rend());
    // Reversed just like the names, so that each value stays with its category: 9, 5, 2 becomes 2,
    // 5, 9. Both lists must have the same length.
    QList<qreal> lengths(values.rbegin(), values.rend());
    // max_element on an empty list returns end(), which must not be dereferenced; the highest
    // value is then 0 and least_range alone sets the axis.
    const qreal highest = values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
    chart.bars->remove(0, chart.bars->count());
    chart.bars->append(lengths);
    chart.category_axis->clear();
    chart.category_axis->append(bottom_up);
    // Room beyond the longest bar for its value.
    chart.count_axis->setRange(0, std::max(highest, least_range) * 1.1);
    // Rounds the end of the axis and the tick steps to even figures; without bars and with a least
    // range of 4, it starts from 0 to 4.4.
    chart.count_axis->applyNiceNumbers();
}

void ActivityWindow::refresh_countries() {
    const std::int64_t first = range_->first_minute(QDateTime::currentDateTime());
    // Whole minutes since the epoch convert exactly to the microseconds of the peers' times:
    // minute 1 is 60,000,000.
    const std::chrono::sys_time<std::chrono::microseconds> since{std::chrono::minutes(first)};
    shown_countries_ = app_.peers_by_country(since, COUNTRY_BARS);
    QStringList names;
    QList<qreal> counts;
    for (const CountryPeers& country : shown_countries_) {
        names.append(to_qt(country_text(country.country_code, country.country_name)));
        counts.append(static_cast<qreal>(country.peers));
    }
    _show_bars(countries_, names, counts, 4);
    // The list of all peers is fetched only if no country was found, since && stops at the first
    // false operand.
    countries_.notice->setVisible(shown_countries_.empty() &&
                                  span_peers_all_local(app_.all_peers(), since));
}

void ActivityWindow::_refresh_top_peers() {
    const std::int64_t first = range_->first_minute(QDateTime::currentDateTime());
    const std::chrono::sys_time<std::chrono::microseconds> since{std::chrono::minutes(first)};
    shown_top_peers_ = app_.peers_by_traffic(since, TOP_PEER_BARS);
    // The list comes with the largest total first, so its first entry picks the unit for all bars.
    // A single unit keeps their lengths comparable: if it is 1,000 bytes, a total of 2,500 gives a
    // bar of 2.5.
    const SizeUnit unit =
        size_unit(shown_top_peers_.empty() ? 0 : shown_top_peers_.front().total());
    QStringList names;
    QList<qreal> sizes;
    for (const PeerTrafficTotal& peer : shown_top_peers_) {
        names.append(to_qt(peer.ip));
        sizes.append(static_cast<qreal>(peer.total()) / unit.bytes);
    }
    _show_bars(top_peers_, names, sizes, 1);
    top_peers_.count_axis->setTitleText(QString::fromLatin1(unit.name) +
                                        QStringLiteral(" in and out"));
}

void ActivityWindow::_keep_series(Chart& chart, Line& line, std::size_t count) {
    // An empty span has no runs, yet one series must remain to carry the legend entry.
    count = std::max<std::size_t>(count, 1);
    while (line.runs.size() > count) {
        chart.chart->removeSeries(line.runs.back());
        // removeSeries() hands ownership back to the caller, so the series has to be deleted here.
        // Going from three runs to one removes the last two and keeps the first, whose legend
        // marker is the visible one.
        delete line.runs.back();
        line.runs.pop_back();
    }
    while (line.runs.size() < count) {
        auto* series = new QLineSeries;
        series->setName(line.name);
        series->setPen(QPen(line.colour, LINE_WIDTH));
        series->setBrush(line.colour);
        series->setMarkerSize(LONE_POINT_SIZE);
        // The chart takes ownership here. This must come before attaching the axes, and before the
        // legend is asked for the marker of the series.
        chart.chart->addSeries(series);
        series->attachAxis(chart.time_axis);
        series->attachAxis(chart.value_axis);
        connect(series, &QLineSeries::hovered, this, &ActivityWindow::_show_hovered);
        if (!line.runs.empty()) {
            // The legend names each figure once.
            for (QLegendMarker* marker : chart.chart->legend()->markers(series)) {
                marker->setVisible(false);
            }
        }
        line.runs.push_back(series);
    }
}

void ActivityWindow::_fit_ticks(Chart& chart) {
    // As many ticks as the span asks for, but no more than the labels have
    // room for side by side: Qt Charts would cut every label short instead.
    const QString widest =
        chart.chart->locale().toString(chart.time_axis->max(), chart.time_axis->format());
    // The latest time in the axis format stands for all labels, and the gap is counted as part of
    // its width.
    const int label =
        QFontMetrics(chart.time_axis->labelsFont()).horizontalAdvance(widest) + LABEL_GAP;
    // The extra one is there because ticks stand at both ends: a plot 600 pixels wide with labels
    // of 100 has six intervals and so room for seven ticks.
    const int room = static_cast<int>(chart.chart->plotArea().width()) / std::max(label, 1) + 1;
    // Two ticks are the least, for the start and the end. std::clamp requires its lower bound not
    // to exceed the upper, so axis_ticks() must never return less than 2.
    chart.time_axis->setTickCount(std::clamp(room, 2, range_->axis_ticks()));
}

void ActivityWindow::apply_palette(const ThemePalette& palette) {
    // Only the pointer is kept, so the characters of the name must stay valid until the next call
    // or the end of the window.
    theme_name_ = palette.name;
    const QColor background(palette.bg);
    const QColor plot(palette.field);
    const QColor text(palette.text);
    const QColor grid(palette.border);
    for (Chart& chart : charts_) {
        chart.chart->setBackgroundBrush(background);
        chart.chart->setBackgroundPen(Qt::NoPen);
        chart.chart->setPlotAreaBackgroundBrush(plot);
        chart.chart->setTitleBrush(text);
        chart.chart->legend()->setLabelColor(text);
        // The casts give both axes one common type, which the braced list needs.
        for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(chart.time_axis),
                                    static_cast<QAbstractAxis*>(chart.value_axis)}) {
            axis->setLabelsColor(text);
            axis->setGridLineColor(grid);
            axis->setLinePenColor(grid);
            axis->setTitleBrush(text);
        }
        chart.view->setBackgroundBrush(background);
    }
    _paint_bar_chart(countries_, palette);
    _paint_bar_chart(top_peers_, palette);
}

void ActivityWindow::_paint_bar_chart(BarChart& chart, const ThemePalette& palette) {
    const QColor background(palette.bg);
    const QColor text(palette.text);
    const QColor grid(palette.border);
    chart.chart->setBackgroundBrush(background);
    chart.chart->setBackgroundPen(Qt::NoPen);
    chart.chart->setPlotAreaBackgroundBrush(QColor(palette.field));
    chart.chart->setTitleBrush(text);
    // The bars have the same colour in every theme; only the labels, axes and backgrounds follow
    // the palette.
    chart.bars->setColor(QColor(LINE_COLOURS[1]));
    chart.bars->setBorderColor(QColor(LINE_COLOURS[1]));
    chart.bars->setLabelColor(text);
    for (QAbstractAxis* axis : {static_cast<QAbstractAxis*>(chart.category_axis),
                                static_cast<QAbstractAxis*>(chart.count_axis)}) {
        axis->setLabelsColor(text);
        axis->setGridLineColor(grid);
        axis->setLinePenColor(grid);
    }
    chart.count_axis->setTitleBrush(text);
    chart.view->setBackgroundBrush(background);
}

void ActivityWindow::refresh() {
    // Taken once, so that the start of the span and the right end of the time axes come from the
    // same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const std::int64_t first = range_->first_minute(now);
    points_ = app_.activity_since(first);
    // The runs are index ranges into points_, so they hold only as long as points_ is not
    // replaced.
    const std::vector<PointRun> runs = recorded_runs(points_);
    // The bandwidth counts in the unit of its highest minute.
    std::int64_t most_bytes = 0;
    // Compares in and out separately rather than their sum, as each is drawn as a line of its own.
    for (const ActivityPoint& point : points_) {
        most_bytes = std::max({most_bytes, point.bytes_in, point.bytes_out});
    }
    const SizeUnit unit = size_unit(most_bytes);
    bandwidth_unit_ = QString::fromLatin1(unit.name);
    charts_[BANDWIDTH_CHART].value_axis->setTitleText(bandwidth_unit_ + QStringLiteral("/min"));
    for (std::size_t c = 0; c < charts_.size(); ++c) {
        Chart& chart = charts_[c];
        const double scale = c == BANDWIDTH_CHART ? unit.bytes : 1;
        double highest = 0;
        for (Line& line : chart.lines) {
            _keep_series(chart, line, runs.size());
            for (std::size_t r = 0; r < line.runs.size(); ++r) {
                // Without runs the one remaining series gets an empty range, which clears what it
                // showed before.
                const PointRun run = r < runs.size() ? runs[r] : PointRun{};
                QList<QPointF> shown;
                shown.reserve(static_cast<qsizetype>(run.end - run.begin));
                // `end` is one past the last point of the run. Each run fills its own series, so
                // no line is drawn across the gap to the next.
                for (std::size_t i = run.begin; i < run.end; ++i) {
                    const double value = static_cast<double>(points_[i].*line.field) / scale;
                    shown.append(QPointF(static_cast<double>(msecs_of(points_[i].minute)), value));
                    highest = std::max(highest, value);
                }
                // A line needs two points; a point alone shows as a dot.
                line.runs[r]->setPointsVisible(shown.size() == 1);
                line.runs[r]->replace(shown);
            }
        }
        chart.time_axis->setFormat(range_->axis_format());
        // The axis covers the whole span, even where points start later or end earlier, so time
        // without records shows as empty space.
        chart.time_axis->setRange(QDateTime::fromMSecsSinceEpoch(msecs_of(first)), now);
        // The floor keeps the range from being empty when all values are 0. For counts it is 4,
        // because whole-number labels on a shorter axis would repeat the same number at several
        // ticks.
        chart.value_axis->setRange(0, std::max(highest, c == BANDWIDTH_CHART ? 1.0 : 4.0));
        chart.value_axis->applyNiceNumbers();
        // Comes after the format and the range, since the width of a label is measured from both.
        _fit_ticks(chart);
    }
    empty_label_->setVisible(points_.empty());
    refresh_countries();
    // Must run before the traffic check below, which looks at shown_top_peers_.
    _refresh_top_peers();
    // A span in which no socket counted traffic (ss counts none) keeps the
    // window as it is without it.
    const bool traffic =
        std::any_of(points_.begin(), points_.end(), moved_bytes) || !shown_top_peers_.empty();
    // An empty optional equals neither true nor false, so the first refresh sets the layout in any
    // case; later ones touch it only when traffic appears or disappears.
    if (traffic_row_ != traffic) {
        traffic_row_ = traffic;
        // The countries share their column with the top peers, or have it whole.
        grid_->removeWidget(countries_.view);
        // With traffic the countries take row 2 alone and leave rows 3 and 4 to the top peers;
        // without it they span rows 2 and 3.
        grid_->addWidget(countries_.view, 2, 1, traffic ? 1 : 2, 1);
        charts_[BANDWIDTH_CHART].view->setVisible(traffic);
        top_peers_.view->setVisible(traffic);
        grid_->setRowStretch(4, traffic ? 2 : 0);
    }
}

QString ActivityWindow::point_text_near(qint64 msecs) const {
    if (points_.empty()) {
        return {};
    }
    // A binary search, which needs the points in ascending order of their minutes; it finds the
    // first one at or after the time asked for.
    auto found = std::lower_bound(points_.begin(), points_.end(), msecs, before_msecs);
    if (found == points_.end() ||
        (found != points_.begin() &&
         msecs - msecs_of(std::prev(found)->minute) < msecs_of(found->minute) - msecs)) {
        // Steps back to the earlier point if that is strictly nearer, or to the last one if the
        // time is past them all. With points at minutes 10 and 11, 625,000 ms is 25 s after one
        // and 35 s before the other, so minute 10 wins; halfway between them, the later point
        // does.
        --found;
    }
    QString text = QDateTime::fromMSecsSinceEpoch(msecs_of(found->minute))
                       .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    const QString separator = QStringLiteral(": ");
    // Goes through all figures, so the text also gives the scans, which no chart draws.
    for (const Figure& figure : FIGURES) {
        const std::int64_t value = (*found).*figure.field;
        if (figure.chart == BANDWIDTH_CHART) {
            // Only for a minute that moved bytes: "1.2 MB in".
            if (moved_bytes(*found)) {
                text += QStringLiteral(", ") + to_qt(size_text(value)) + QLatin1Char(' ') +
                        QString::fromLatin1(figure.name);
            }
            continue;
        }
        // The address comparison is true for the first table entry only, giving "12:34: 5
        // connections, 3 established".
        text += (&figure == FIGURES ? separator : QStringLiteral(", ")) + QString::number(value) +
                QLatin1Char(' ') + QString::fromLatin1(figure.name);
    }
    return text;
}

void ActivityWindow::_show_hovered(const QPointF& point, bool entered) {
    if (!entered) {
        // Only the tooltip goes; the label at the top keeps the last text, so it can still be read
        // after the pointer leaves the line.
        QToolTip::hideText();
        return;
    }
    // The horizontal position is already a time in milliseconds, but it can fall between two
    // points, so the nearest one is looked up. The vertical position is not used: the text
    // describes the whole minute, not just the line under the pointer.
    const QString text = point_text_near(static_cast<qint64>(point.x()));
    hover_label_->setText(text);
    QToolTip::showText(QCursor::pos(), text, this);
}

}  // namespace ondrel
