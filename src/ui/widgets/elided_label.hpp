#pragma once
// A one-line label that may become narrower than its text: it then shows the
// text cut short with "…" at the end, keeping its alignment. The text itself,
// as text() gives it, stays whole.

#include <QLabel>

namespace ondrel {

class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ondrel
