#pragma once
// A message for the user when Ondrel cannot start: a message box titled
// "Ondrel", and the same text on standard error for a start from a terminal.

#include <QMessageBox>
#include <QString>

namespace ondrel {

// Waits for the user to close the box. On the offscreen and minimal platforms,
// where nobody could see or close it, only standard error gets the text.
void show_start_up_message(QMessageBox::Icon icon, const QString& text);

}  // namespace ondrel
