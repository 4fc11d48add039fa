#include "ui/widgets/interval_spin_box.hpp"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>
#include <cmath>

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
    bool ok = false;
    const double number = text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number)) {
        return VALUE_OF_NON_NUMBER;
    }
    // Clamped first so that a huge typed number cannot overflow the conversion.
    return static_cast<qint64>(std::clamp(std::trunc(number), -1e15, 1e15));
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
