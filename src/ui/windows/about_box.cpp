/*
 * Builds the About text as one plain string around the given database path and shows it in a modal
 * message box, whose only button is Close.
 */
#include "ui/windows/about_box.hpp"

#include <QMessageBox>

#include "core/version.hpp"
#include "ui/models/qt_text.hpp"

namespace ondrel {

QString about_text(const QString& location_database) {
    return to_qt(APP_NAME) + QLatin1Char(' ') + to_qt(APP_VERSION) +
           QStringLiteral(
               "\n\nWatches the sockets of an I2P router and remembers its peers.\n"
               "Free software under the MIT licence.\n\n"
               "Peer countries and networks come from the IPFire Location Database "
               "(location.ipfire.org), read offline through libloc from ") +
           location_database +
           QStringLiteral(
               ": no address leaves this machine. The database is licensed under the "
               "Creative Commons Attribution-ShareAlike 4.0 International licence "
               "(CC BY-SA 4.0), © IPFire Development Team.");
}

void show_about_box(QWidget* owner, const QString& location_database) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("About Ondrel"),
                    about_text(location_database), QMessageBox::Close, owner);
    box.setObjectName(QStringLiteral("about_box"));
    // The default text format guesses whether a text is rich text. The database path comes from
    // the caller, so plain text is set to show characters such as < and & in it as they are.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace ondrel
