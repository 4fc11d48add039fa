#pragma once
// Runs an action on a left double click in a widget, and lets the click go on
// to the widget as usual.

#include <functional>

class QWidget;

namespace ondrel {

// The hook lives as long as `widget`.
void on_left_double_click(QWidget* widget, std::function<void()> action);

}  // namespace ondrel
