#include "ui/widgets/wrapped_text_field.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace ondrel {

namespace {

// Wide enough for a few ports before the text wraps.
constexpr int MINIMUM_CHARACTERS = 16;

}  // namespace

WrappedTextField::WrappedTextField(const QString& text, int most_lines, QWidget* parent)
    : QTextEdit(parent), most_lines_(std::max(1, most_lines)) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    document()->setDocumentMargin(0);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // A list wraps after its commas; one long word wraps anywhere.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setPlainText(text);
    // A new width wraps the text into another number of lines.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
}

int WrappedTextField::_shown_height() const {
    const int text = static_cast<int>(std::ceil(document()->size().height()));
    const int limit = most_lines_ * fontMetrics().lineSpacing();
    const QMargins margins = contentsMargins();
    return std::min(text, limit) + margins.top() + margins.bottom();
}

void WrappedTextField::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // Wrapped anew, the text would otherwise keep a scroll position that
    // hides its first line, which is where the cursor is until the user
    // moves it.
    ensureCursorVisible();
}

QSize WrappedTextField::sizeHint() const {
    return {fontMetrics().averageCharWidth() * MINIMUM_CHARACTERS * 2, _shown_height()};
}

QSize WrappedTextField::minimumSizeHint() const {
    return {fontMetrics().averageCharWidth() * MINIMUM_CHARACTERS, _shown_height()};
}

}  // namespace ondrel
