#pragma once
// Runs an action on a left double click, or on any mouse press, in a widget,
// and lets the event go on to the widget as usual.

#include <functional>

class QWidget;

namespace ondrel {

// The hooks live as long as `widget`.
void on_left_double_click(QWidget* widget, std::function<void()> action);
void on_mouse_press(QWidget* widget, std::function<void()> action);

}  // namespace ondrel
