#pragma once
// What closes a secondary window besides its title bar: Escape and Ctrl+W,
// and a Close button at the right edge of a button row.

class QBoxLayout;
class QPushButton;
class QWidget;

namespace ondrel {

// Escape and Ctrl+W close `window` while it or any of its children has the focus.
void close_on_keys(QWidget* window);
// A "Close" button that closes `window`, put at the end of `row`.
QPushButton* add_close_button(QBoxLayout* row, QWidget* window);

}  // namespace ondrel
