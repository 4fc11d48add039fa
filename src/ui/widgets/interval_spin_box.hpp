#pragma once
// The "Interval" spin box. Whatever the user types stays in the field as typed
// (0, 2.7, 5000, letters) and is read only when the settings are applied; the
// arrows step by 1 within 1 to 3600 and announce each step with `stepped`.

#include <QAbstractSpinBox>
#include <QString>

namespace ondrel {

class IntervalSpinBox : public QAbstractSpinBox {
    Q_OBJECT
  public:
    static constexpr int MINIMUM = 1;
    static constexpr int MAXIMUM = 3600;
    static constexpr int WIDTH_CHARS = 6;

    explicit IntervalSpinBox(QWidget* parent = nullptr);

    void set_text(const QString& text);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    // An arrow (or the arrow keys, or the wheel) changed the value.
    void stepped();

  protected:
    StepEnabled stepEnabled() const override;

  private:
    // The whole number the field holds, truncated toward zero; 5 (the default
    // interval) for text that is no number.
    qint64 current_value() const;
};

}  // namespace ondrel
