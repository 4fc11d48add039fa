#pragma once
// A read-only text that wraps within the width it is given and grows with its
// lines up to a limit, then scrolls: a peer's list of hundreds of ports stays
// whole and readable without making its window taller than the screen. It
// reads as plain text, never as markup, and the user can select and copy it.

#include <QTextEdit>

namespace ondrel {

class WrappedTextField : public QTextEdit {
    Q_OBJECT
  public:
    WrappedTextField(const QString& text, int most_lines, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The height of the wrapped text at the present width, at most most_lines_ lines.
    int _shown_height() const;

    int most_lines_;
};

}  // namespace ondrel
