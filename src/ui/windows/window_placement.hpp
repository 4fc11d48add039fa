#pragma once
// Where windows open: the main window where the user left it, kept on a
// screen that is there; a secondary window centred on the main window,
// inside the available area of the main window's screen and no larger.

#include <QList>
#include <QRect>

class QWidget;

namespace ondrel {

// The place for a window last seen at `saved` (its frame) among screens of
// these available areas, the first of which is the primary: `saved` when its
// top edge, where the title bar is, shows on one of them; else the same size
// at the top left of the primary area.
QRect visible_place(const QRect& saved, const QList<QRect>& available_areas);

// A window of `wanted` size centred on `owner`'s frame, made smaller to fit
// `available` and moved inside it.
QRect centred_place(QSize wanted, const QRect& owner, const QRect& available);

// Gives the secondary `window` its centred place over `owner`; call before
// showing it.
void place_over_owner(QWidget* window, const QWidget* owner);

}  // namespace ondrel
