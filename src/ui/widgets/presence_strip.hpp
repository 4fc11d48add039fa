#pragma once
// When one peer was connected, over the last hour, 24 hours or 7 days: a bar
// from the start of the span to now, filled where one of the peer's
// connections was seen, with the connected time beside the choice of span.

#include <QWidget>

#include <vector>

#include "core/activity.hpp"

class QLabel;

namespace ondrel {

class TimeRangeBox;

class PresenceStrip : public QWidget {
    Q_OBJECT
  public:
    explicit PresenceStrip(std::vector<PresenceSpan> spans, QWidget* parent = nullptr);

    TimeRangeBox* range_box() const { return range_; }
    // "1h 05m 00s connected, in 2 period(s)", or "not connected".
    QString summary() const;
    // The connected spans within the chosen span, joined, in seconds since the epoch.
    const std::vector<PresenceSpan>& shown_spans() const { return shown_; }

  private:
    class Bar;
    void _show_range();

    std::vector<PresenceSpan> spans_;
    std::vector<PresenceSpan> shown_;
    std::int64_t from_ = 0;
    std::int64_t to_ = 0;
    TimeRangeBox* range_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* start_ = nullptr;
    Bar* bar_ = nullptr;
};

}  // namespace ondrel
