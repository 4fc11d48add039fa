#pragma once
// The "Interval" spin box: a whole number of seconds from 1 to 3600. It shows
// the interval in use; what the user types is checked as it is typed, and
// anything else than such a number turns the field to the error colour with
// a tooltip that says why, while the interval in use stays. A finished edit
// (Enter, or the field losing focus) offers a new valid value with `chosen`,
// and puts back the interval in use when the text was not one. The arrows
// step by 1 within the range and offer each step the same way.

#include <QAbstractSpinBox>
#include <QString>

#include <optional>

namespace ondrel {

class IntervalSpinBox : public QAbstractSpinBox {
    Q_OBJECT
  public:
    static constexpr int MINIMUM = 1;
    static constexpr int MAXIMUM = 3600;
    static constexpr int WIDTH_CHARS = 6;

    explicit IntervalSpinBox(QWidget* parent = nullptr);

    // The interval in use, which the field shows from now on.
    void show_interval(qint64 seconds);
    qint64 interval_in_use() const { return in_use_; }
    // The interval the field holds: what was typed when it is valid, else
    // the interval in use.
    qint64 interval() const;
    // Whether the text in the field is refused.
    bool invalid() const { return invalid_; }

    // The number of seconds that `text` gives the field, or nothing when it is
    // no whole number from MINIMUM to MAXIMUM (blanks around are allowed).
    static std::optional<int> read_seconds(const QString& text);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    // The user chose a valid interval other than the one in use.
    void chosen(int seconds);
    // The user finished an edit whose text was refused; the field shows the
    // interval in use again.
    void refused(const QString& text);

  protected:
    StepEnabled stepEnabled() const override;

  private:
    void _check_text();
    void _finish_edit();
    void _set_invalid(bool invalid);

    qint64 in_use_ = 5;
    bool invalid_ = false;
};

}  // namespace ondrel
