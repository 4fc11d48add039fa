/*
 * Lays out a row of captioned counters and fills them from a Statistics value. One table gives
 * each card its caption, object name and counter; the constructor stores the value labels in table
 * order, and set_statistics relies on that order to write each counter into its own label.
 */
#include "ui/widgets/statistics_cards.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/theme/themes.hpp"
#include "ui/widgets/grid_cells.hpp"

namespace ondrel {

namespace {

struct Card {
    const char* caption;
    const char* name;  // the object name of its value
    std::int64_t Statistics::*count;
};

// Six entries, since the constructor's loop and values_ both count six columns: with fewer, they
// would read past the end of the table.
constexpr Card CARDS[] = {
    {"VISIBLE", "stats_total", &Statistics::visible},
    {"ESTABLISHED", "stats_established", &Statistics::established},
    {"UNIQUE PEERS", "stats_peers", &Statistics::unique_peers},
    {"LISTENERS", "stats_listeners", &Statistics::listeners},
    {"UNKNOWN", "stats_unknown", &Statistics::unknown},
    {"RECONNECTS", "stats_reconnects", &Statistics::reconnects},
};

}  // namespace

StatisticsCards::StatisticsCards(QWidget* parent) : QWidget(parent) {
    auto* grid = bare_grid(this, {10, 0, 10, 8});
    for (int column = 0; column < 6; ++column) {
        auto* card = new QFrame;
        set_style_role(card, CARD_FRAME);
        auto* stack = new QVBoxLayout(card);
        stack->setContentsMargins(10, 7, 10, 7);
        stack->setSpacing(0);

        auto* caption = new QLabel(QLatin1String(CARDS[column].caption));
        set_style_role(caption, STAT_NAME_LABEL);
        auto* value = new QLabel(QStringLiteral("0"));
        value->setObjectName(QLatin1String(CARDS[column].name));
        set_style_role(value, STAT_VALUE_LABEL);
        stack->addWidget(caption, 0, Qt::AlignHCenter);
        stack->addWidget(value, 0, Qt::AlignHCenter);

        place(grid, card, 0, column, sides(3, 3));
        grid->setColumnStretch(column, 1);
        values_[static_cast<std::size_t>(column)] = value;
    }
}

void StatisticsCards::set_statistics(const Statistics& statistics) {
    statistics_ = statistics;
    for (std::size_t column = 0; column < values_.size(); ++column) {
        // The card's member pointer is picked first, then applied to `statistics`: column 1 shows
        // its established counter.
        values_[column]->setText(QString::number(statistics.*CARDS[column].count));
    }
}

}  // namespace ondrel
