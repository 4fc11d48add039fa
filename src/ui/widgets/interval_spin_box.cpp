#include "ui/widgets/interval_spin_box.hpp"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>

#include "app/settings.hpp"

namespace ondrel {

namespace {
constexpr qint64 VALUE_OF_NON_NUMBER = 5;
}

IntervalSpinBox::IntervalSpinBox(QWidget* parent) : QAbstractSpinBox(parent) {
    setWrapping(false);
    setAccelerated(true);
}

void IntervalSpinBox::set_text(const QString& text) {
    lineEdit()->setText(text);
}

qint64 IntervalSpinBox::current_value() const {
    // The reading the settings give the field's text. Far beyond both ends
    // of the range, so that a step cannot overflow.
    constexpr qint64 BOUND = 1'000'000'000'000'000;
    return std::clamp<qint64>(
        read_typed_whole_number(text().toStdString()).value_or(VALUE_OF_NON_NUMBER), -BOUND, BOUND);
}

void IntervalSpinBox::stepBy(int steps) {
    const qint64 value = std::clamp<qint64>(current_value() + steps, MINIMUM, MAXIMUM);
    set_text(QString::number(value));
    emit stepped();
}

QValidator::State IntervalSpinBox::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled IntervalSpinBox::stepEnabled() const {
    const qint64 value = current_value();
    StepEnabled enabled = StepNone;
    if (value < MAXIMUM) {
        enabled |= StepUpEnabled;
    }
    if (value > MINIMUM) {
        enabled |= StepDownEnabled;
    }
    return enabled;
}

QSize IntervalSpinBox::sizeHint() const {
    ensurePolished();
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QFontMetrics metrics = fontMetrics();
    const QSize content(metrics.averageCharWidth() * WIDTH_CHARS + 4,
                        lineEdit()->sizeHint().height());
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, content, this);
}

QSize IntervalSpinBox::minimumSizeHint() const {
    return sizeHint();
}

}  // namespace ondrel
