#pragma once
// The Activity window: what the scan cycles recorded, minute by minute, as two
// charts over the last hour, 24 hours or 7 days, with the time in local time.
// The connection levels (listed, established, peers, listeners) share one
// chart, the counts of events (new peers, reconnects, blocked hits) the other;
// beside them, the countries with the most distinct peers seen in the span.
// Where the socket source counts traffic, a third row shows the bytes in and
// out per minute and the peers seen in the span that moved the most bytes;
// a span without any leaves that row out.
// The window reads the points when it opens, when the span changes and when
// the owner calls refresh after a scan; closed, it costs nothing.

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "app/application.hpp"
#include "app/traffic_ranking.hpp"
#include "core/activity.hpp"

class QBarCategoryAxis;
class QBarSet;
class QChart;
class QChartView;
class QDateTimeAxis;
class QGridLayout;
class QLabel;
class QLineSeries;
class QValueAxis;

namespace ondrel {

struct ThemePalette;
class TimeRangeBox;

class ActivityWindow : public QWidget {
    Q_OBJECT
  public:
    // A top-level window owned by `owner`, deleted when closed.
    ActivityWindow(OndrelApp& app, const ThemePalette& palette, QWidget* owner);

    // Colours the charts after the theme.
    void apply_palette(const ThemePalette& palette);
    const char* theme_name() const { return theme_name_; }

    TimeRangeBox* range_box() const { return range_; }
    QChart* levels_chart() const { return charts_[0].chart; }
    QChart* events_chart() const { return charts_[1].chart; }
    QChart* countries_chart() const { return countries_.chart; }
    // The countries the chart shows, most peers first.
    const std::vector<CountryPeers>& countries() const { return shown_countries_; }
    // The most countries the chart shows.
    static constexpr std::size_t COUNTRY_BARS = 15;
    QChart* bandwidth_chart() const { return charts_[2].chart; }
    QChart* top_peers_chart() const { return top_peers_.chart; }
    // "Top peers by traffic": the peers the chart shows, most bytes first.
    const std::vector<PeerTrafficTotal>& top_peers() const { return shown_top_peers_; }
    static constexpr std::size_t TOP_PEER_BARS = 10;
    // The unit the bandwidth chart counts in, after its highest value: "kB".
    const QString& bandwidth_unit() const { return bandwidth_unit_; }
    // Shown instead of data while the chosen span holds no point.
    QLabel* empty_label() const { return empty_label_; }
    // What the hovered point says.
    QLabel* hover_label() const { return hover_label_; }
    const std::vector<ActivityPoint>& points() const { return points_; }

    // The time and the figures of the shown point nearest to `msecs` (since
    // the epoch); "" when none is shown.
    QString point_text_near(qint64 msecs) const;

  public slots:
    // Reads the points of the chosen span, up to now, and redraws.
    void refresh();
    // Counts the peers of the chosen span by country again, for locations
    // that were found since.
    void refresh_countries();

  private:
    // One figure's line, drawn as one series per run of recorded points so
    // that it breaks where none was recorded; the first series stands for the
    // figure in the legend and stays, empty, when nothing is shown.
    struct Line {
        std::int64_t ActivityPoint::*field = nullptr;
        QString name;
        QColor colour;
        std::vector<QLineSeries*> runs;
    };
    struct Chart {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QDateTimeAxis* time_axis = nullptr;
        QValueAxis* value_axis = nullptr;
        std::vector<Line> lines;
    };
    void _build_chart(Chart& chart, const char* title, int which);
    // Gives the line `count` series (at least one), adding or removing at the end.
    void _keep_series(Chart& chart, Line& line, std::size_t count);
    // Sets the ticks of the time axis for the chosen span and the chart's width.
    void _fit_ticks(Chart& chart);
    void _show_hovered(const QPointF& point, bool entered);
    // A chart of horizontal bars, one per category, the longest at the top.
    struct BarChart {
        QChart* chart = nullptr;
        QChartView* view = nullptr;
        QBarSet* bars = nullptr;
        QBarCategoryAxis* category_axis = nullptr;
        QValueAxis* count_axis = nullptr;
        // Over the empty chart: why it is empty, where it can tell.
        QLabel* notice = nullptr;
    };
    static void _build_bar_chart(BarChart& chart, const char* title, const char* name);
    // Shows the categories with their values, given longest first, on an
    // axis that reaches at least `least_range`.
    static void _show_bars(BarChart& chart, const QStringList& names, const QList<qreal>& values,
                           qreal least_range);
    static void _paint_bar_chart(BarChart& chart, const ThemePalette& palette);
    void _refresh_top_peers();

    OndrelApp& app_;
    QGridLayout* grid_ = nullptr;
    TimeRangeBox* range_ = nullptr;
    QLabel* empty_label_ = nullptr;
    QLabel* hover_label_ = nullptr;
    // The levels, the events and the bandwidth.
    std::array<Chart, 3> charts_{};
    QString bandwidth_unit_;
    // Whether the traffic row is shown; nothing before the first refresh.
    std::optional<bool> traffic_row_;
    // "Peers by country": one bar per country, the most at the top.
    BarChart countries_;
    std::vector<CountryPeers> shown_countries_;
    BarChart top_peers_;
    std::vector<PeerTrafficTotal> shown_top_peers_;
    std::vector<ActivityPoint> points_;
    const char* theme_name_ = "";
};

}  // namespace ondrel
