/*
 * Hands Qt the icon from the program's built-in resources and the desktop entry's base name,
 * without ".desktop".
 */
#include "ui/desktop/desktop_integration.hpp"

#include <QGuiApplication>

namespace ondrel {

QIcon application_icon() {
    return QIcon(QStringLiteral(":/icons/ondrel.svg"));
}

void apply_desktop_integration() {
    QGuiApplication::setWindowIcon(application_icon());
    QGuiApplication::setDesktopFileName(QStringLiteral("ondrel"));
}

}  // namespace ondrel
