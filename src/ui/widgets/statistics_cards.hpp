#pragma once
// The row of six statistic cards above the tables.

#include <QWidget>

#include <array>

#include "app/statistics.hpp"

class QGridLayout;
class QLabel;

namespace ondrel {

class StatisticsCards : public QWidget {
    Q_OBJECT
  public:
    explicit StatisticsCards(QWidget* parent = nullptr);

    const Statistics& statistics() const { return statistics_; }

  public slots:
    void set_statistics(const Statistics& statistics);

  private:
    Statistics statistics_;
    std::array<QLabel*, 6> values_{};
};

}  // namespace ondrel
