/*
 * Turns typed text and arrow steps into an interval that is offered to the owner rather than
 * adopted. Typed text, steps and the enabled arrows all go through the same parser, with the
 * interval in use standing in when the text is refused. Only show_interval changes the interval in
 * use, so after `chosen` the owner has to call it, or the same value counts as new at the next
 * finished edit.
 */
#include "ui/widgets/interval_spin_box.hpp"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>

#include "ui/theme/themes.hpp"

namespace ondrel {

IntervalSpinBox::IntervalSpinBox(QWidget* parent) : QAbstractSpinBox(parent) {
    setWrapping(false);
    setAccelerated(true);
    lineEdit()->setText(QString::number(in_use_));
    // textEdited reports the user's typing alone, not setText; that is why show_interval and
    // stepBy clear the error state themselves.
    connect(lineEdit(), &QLineEdit::textEdited, this, &IntervalSpinBox::_check_text);
    connect(this, &QAbstractSpinBox::editingFinished, this, &IntervalSpinBox::_finish_edit);
    invalid_ = true;  // so that the first call sets the tooltip and the style
    _set_invalid(false);
}

std::optional<int> IntervalSpinBox::read_seconds(const QString& text) {
    const QString trimmed = text.trimmed();
    // Four digits at most: 3600 is the largest, and longer text cannot overflow.
    if (trimmed.isEmpty() || trimmed.size() > 4) {
        return std::nullopt;
    }
    int seconds = 0;
    for (const QChar c : trimmed) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
        // Only the digits 0 to 9 get this far, so signs and decimal points are refused. " 42 "
        // gives 4, then 4 * 10 + 2 = 42; "0060" gives 60, while "0" fails the range check below.
        seconds = seconds * 10 + (c.unicode() - '0');
    }
    if (seconds < MINIMUM || seconds > MAXIMUM) {
        return std::nullopt;
    }
    return seconds;
}

void IntervalSpinBox::show_interval(qint64 seconds) {
    in_use_ = seconds;
    lineEdit()->setText(QString::number(seconds));
    _set_invalid(false);
}

qint64 IntervalSpinBox::interval() const {
    return read_seconds(text()).value_or(in_use_);
}

void IntervalSpinBox::_check_text() {
    _set_invalid(!read_seconds(text()).has_value());
}

void IntervalSpinBox::_finish_edit() {
    // Kept before the field is reset, so that `refused` carries what the user typed and not the
    // interval put back.
    const QString typed = text();
    const std::optional<int> seconds = read_seconds(typed);
    if (!seconds) {
        show_interval(in_use_);
        emit refused(typed);
        return;
    }
    lineEdit()->setText(QString::number(*seconds));
    if (*seconds != in_use_) {
        emit chosen(*seconds);
    }
}

void IntervalSpinBox::_set_invalid(bool invalid) {
    // Only valid after valid is skipped, as that tooltip never varies; a refusal always writes its
    // tooltip again with the interval in use.
    if (invalid == invalid_ && !invalid) {
        return;
    }
    invalid_ = invalid;
    if (invalid) {
        setToolTip(QStringLiteral("The interval is a whole number of seconds from %1 to %2; "
                                  "scans go on every %3 s.")
                       .arg(MINIMUM)
                       .arg(MAXIMUM)
                       .arg(in_use_));
    } else {
        setToolTip(QStringLiteral("Seconds between two scans while monitoring, from %1 to %2")
                       .arg(MINIMUM)
                       .arg(MAXIMUM));
    }
    set_style_role(this, invalid ? INVALID_ENTRY : "");
}

void IntervalSpinBox::stepBy(int steps) {
    // A step starts from what the field holds when that is valid.
    const int seconds = static_cast<int>(std::clamp<qint64>(interval() + steps, MINIMUM, MAXIMUM));
    lineEdit()->setText(QString::number(seconds));
    _set_invalid(false);
    if (seconds != in_use_) {
        emit chosen(seconds);
    }
}

QValidator::State IntervalSpinBox::validate(QString&, int&) const {
    // Any text may be typed; it is checked as it changes, and refused text
    // is shown as such rather than blocked key by key.
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled IntervalSpinBox::stepEnabled() const {
    // With refused text the arrows follow the interval in use. At 3600 only the down arrow works,
    // at 1 only the up arrow.
    const qint64 value = interval();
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
    // Polishing first lets the font and style be final before the width is measured from them.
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
