#pragma once
// Widgets with an object name, by which tests and style sheets find them.

#include <QLatin1String>

namespace ondrel {

template <typename Widget>
Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

}  // namespace ondrel
