/*
 * A combo box of time spans that turns the chosen index into a length, a first minute and the
 * settings of a time axis.
 */
#include "ui/widgets/time_range_box.hpp"

namespace ondrel {

namespace {

struct RangeChoice {
    const char* text;
    std::int64_t minutes;
};
// In the order of Range, whose values index this table.
constexpr RangeChoice CHOICES[] = {
    {"Last hour", 60},
    {"Last 24 hours", 24 * 60},
    {"Last 7 days", 7 * 24 * 60},
};

}  // namespace

TimeRangeBox::TimeRangeBox(QWidget* parent) : QComboBox(parent) {
    for (const RangeChoice& choice : CHOICES) {
        addItem(QString::fromLatin1(choice.text));
    }
    setCurrentIndex(day);
}

std::int64_t TimeRangeBox::minutes() const {
    // An index of -1, no choice, reads as 24 hours.
    return CHOICES[currentIndex() < 0 ? day : currentIndex()].minutes;
}

// The current minute counts as the last one: in minute 1000 the last hour starts at 941, not 940.
std::int64_t TimeRangeBox::first_minute(const QDateTime& now) const {
    return now.toSecsSinceEpoch() / 60 - minutes() + 1;
}

QString TimeRangeBox::axis_format() const {
    return currentIndex() == hour ? QStringLiteral("HH:mm") : QStringLiteral("d MMM HH:mm");
}

int TimeRangeBox::axis_ticks() const {
    switch (currentIndex()) {
        case hour:
            return 5;  // every 15 minutes
        case week:
            return 8;  // every day
        default:
            return 7;  // every 4 hours
    }
}

}  // namespace ondrel
