/*
 * Reports a message on standard error and then, where there is a screen, in a modal box.
 */
#include "ui/windows/start_up_message.hpp"

#include <QGuiApplication>
#include <cstdio>

namespace ondrel {

void show_start_up_message(QMessageBox::Icon icon, const QString& text) {
    std::fprintf(stderr, "ondrel: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        return;
    }
    // Needs an existing QApplication, as every widget does.
    QMessageBox box(icon, QStringLiteral("Ondrel"), text, QMessageBox::Ok);
    box.exec();
}

}  // namespace ondrel
