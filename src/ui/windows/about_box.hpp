#pragma once
// The About box: what the program is, its licence, and where the data it
// shows of peer locations comes from.

#include <QString>

class QWidget;

namespace ondrel {

// The box's text, as plain text; `location_database` is the file the peer
// locations are read from.
QString about_text(const QString& location_database);

// Shows the box over `owner` and returns when it is closed.
void show_about_box(QWidget* owner, const QString& location_database);

}  // namespace ondrel
