#pragma once
// The choice of a time span that the activity charts and the presence strip
// show: the last hour, 24 hours or 7 days, up to now.

#include <QComboBox>
#include <QDateTime>

#include <cstdint>

namespace ondrel {

class TimeRangeBox : public QComboBox {
    Q_OBJECT
  public:
    enum Range { hour, day, week };

    explicit TimeRangeBox(QWidget* parent = nullptr);

    // The chosen span, in minutes.
    std::int64_t minutes() const;
    // The first minute of the span ending at `now`, in minutes since the Unix epoch.
    std::int64_t first_minute(const QDateTime& now) const;
    // The time format of the span's axis: the hour and minute for the hour;
    // with the date for 24 hours and 7 days, whose ticks fall on different days.
    QString axis_format() const;
    // The most ticks on the span's axis, from its start to now, evenly
    // spaced; fewer where the labels would not fit.
    int axis_ticks() const;
};

}  // namespace ondrel
