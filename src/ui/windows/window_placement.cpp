#include "ui/windows/window_placement.hpp"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ondrel {

namespace {

// How much of a window's top edge must show for the user to take hold of it.
constexpr int GRIP_WIDTH = 120;
constexpr int GRIP_HEIGHT = 24;

}  // namespace

QRect visible_place(const QRect& saved, const QList<QRect>& available_areas) {
    const QRect grip(saved.topLeft(), QSize(saved.width(), GRIP_HEIGHT));
    for (const QRect& area : available_areas) {
        const QRect seen = area.intersected(grip);
        if (seen.width() >= std::min(GRIP_WIDTH, saved.width()) && seen.height() >= GRIP_HEIGHT) {
            return saved;
        }
    }
    if (available_areas.isEmpty()) {
        return saved;
    }
    return QRect(available_areas.front().topLeft(), saved.size());
}

QRect centred_place(QSize wanted, const QRect& owner, const QRect& available) {
    const QSize size = wanted.boundedTo(available.size());
    QRect place(QPoint(0, 0), size);
    place.moveCenter(owner.center());
    place.moveLeft(
        std::clamp(place.left(), available.left(), available.right() - size.width() + 1));
    place.moveTop(std::clamp(place.top(), available.top(), available.bottom() - size.height() + 1));
    return place;
}

void place_over_owner(QWidget* window, const QWidget* owner) {
    const QScreen* screen = owner->screen();
    if (screen == nullptr) {
        return;
    }
    // The window manager frames the window only once it shows: its frame is
    // taken to be as wide as the owner's.
    const QSize frame = owner->frameGeometry().size() - owner->geometry().size();
    const QSize wanted = window->size().expandedTo(window->minimumSizeHint()) + frame;
    const QRect place = centred_place(wanted, owner->frameGeometry(), screen->availableGeometry());
    window->resize(place.size() - frame);
    window->move(place.topLeft());
}

}  // namespace ondrel
