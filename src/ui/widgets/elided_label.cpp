/*
 * Lets a layout squeeze the label by lowering its minimum width, then shortens the text to the
 * current width at each paint.
 */
#include "ui/widgets/elided_label.hpp"

#include <QPainter>

#include <QStyle>
#include <QStyleOption>
#include <algorithm>

namespace ondrel {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // paintEvent draws the string as it is, so markup would not be rendered.
    setTextFormat(Qt::PlainText);
}

QSize ElidedLabel::minimumSizeHint() const {
    // Room for the first characters and the ellipsis.
    const QSize whole = QLabel::minimumSizeHint();
    // A text narrower than the sample asks only for its own width.
    return {std::min(whole.width(), fontMetrics().horizontalAdvance(QStringLiteral("1.1…"))),
            whole.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          shown, foregroundRole());
}

}  // namespace ondrel
