#pragma once
// A read-only drop-down whose shown text is its own value rather than the
// current entry: the user can only pick an entry of the list, but the program
// may show any text (an action read from the store that is none of the entries,
// a filter choice kept while the list is refilled without it).

#include <QComboBox>
#include <QString>

namespace ondrel {

class ChoiceComboBox : public QComboBox {
    Q_OBJECT
  public:
    // `width_chars`: the width of the field in average characters.
    explicit ChoiceComboBox(int width_chars, QWidget* parent = nullptr);

    QString shown_text() const { return shown_text_; }
    void set_shown_text(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void showPopup() override;

  signals:
    // The user picked an entry; the shown text is already that entry.
    void choice_made(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int width_chars_;
    QString shown_text_;
};

}  // namespace ondrel
