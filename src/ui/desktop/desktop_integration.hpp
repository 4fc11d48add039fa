#pragma once
// How Ondrel presents itself to the desktop: the icon of its windows and the
// desktop entry it belongs to.

#include <QIcon>

namespace ondrel {

// The application icon, built into the program so that a build that was never
// installed shows it too. It is an SVG; Qt draws it through its SVG plugin.
QIcon application_icon();

// Sets the icon of every window and names ondrel.desktop as the program's
// desktop entry (Wayland compositors find the panel icon through it).
// Call once, after the QApplication exists.
void apply_desktop_integration();

}  // namespace ondrel
