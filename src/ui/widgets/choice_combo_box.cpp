#include "ui/widgets/choice_combo_box.hpp"

#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace ondrel {

ChoiceComboBox::ChoiceComboBox(int width_chars, QWidget* parent)
    : QComboBox(parent), width_chars_(width_chars) {
    setEditable(false);
    // Only a choice of the user sets the shown text; refilling the list (which
    // moves the current index around) leaves it alone.
    connect(this, &QComboBox::activated, this, [this](int index) {
        set_shown_text(itemText(index));
        emit choice_made(shown_text_);
    });
}

void ChoiceComboBox::set_shown_text(const QString& text) {
    shown_text_ = text;
    update();
}

QSize ChoiceComboBox::sizeHint() const {
    ensurePolished();
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QFontMetrics metrics = fontMetrics();
    const QSize content(metrics.averageCharWidth() * width_chars_, metrics.height());
    const QSize hint = style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, this);
    return {hint.width(), std::max(hint.height(), QComboBox::sizeHint().height())};
}

QSize ChoiceComboBox::minimumSizeHint() const {
    return sizeHint();
}

void ChoiceComboBox::showPopup() {
    // Open the list on the entry that is shown, when it is one.
    if (const int index = findText(shown_text_); index >= 0) {
        setCurrentIndex(index);
    }
    QComboBox::showPopup();
}

void ChoiceComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = shown_text_;
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace ondrel
