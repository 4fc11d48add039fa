#pragma once
// The context menu of a table whose rows stand for peers (the connection and
// peer tables, the Policies and Blocklist windows): the three actions, the
// peer's details, its name and its address. The menu acts on the table's
// selection; a right click on a row outside the selection selects that row
// first, as file managers do.

#include <QString>

#include <functional>

class QAbstractItemView;
class QMenu;

namespace ondrel {

struct PeerMenuHandlers {
    std::function<void(const QString& action)> apply_action;
    std::function<void()> open_details;
    std::function<void()> resolve_name;
    std::function<void()> copy_address;
};

// Gives `view` the menu. The menu is built anew at each request, opened
// without waiting for it, and deleted once closed; its entries are named
// "menu_observe", "menu_redirect", "menu_block", "menu_details",
// "menu_resolve" and "menu_copy".
void attach_peer_context_menu(QAbstractItemView* view, PeerMenuHandlers handlers);

// The menu `view` shows now, or nullptr: for tests, which answer it without a
// mouse.
QMenu* open_peer_context_menu(QAbstractItemView* view);

}  // namespace ondrel
