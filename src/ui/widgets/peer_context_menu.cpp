/*
 * Builds a menu at each request from the view's current selection and hands the chosen entry to
 * one of the caller's handlers. The request first settles the selection, then closes a menu still
 * showing, and only then fills and pops up the new one. The handlers take no rows, so they must
 * read the selection themselves.
 */
#include "ui/widgets/peer_context_menu.hpp"

#include <QAbstractItemView>
#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>

#include <utility>

#include "core/peer_action.hpp"
#include "ui/models/qt_text.hpp"

namespace ondrel {

namespace {

constexpr char MENU_NAME[] = "peer_context_menu";

void add_entry(QMenu* menu, const QString& text, const char* name, std::function<void()> run) {
    QAction* entry = menu->addAction(text);
    entry->setObjectName(QLatin1String(name));
    // The menu is the connection's context, so the handler's copy goes away with the menu. Each
    // handler must hold a function, since calling an empty std::function throws.
    QObject::connect(entry, &QAction::triggered, menu, std::move(run));
}

}  // namespace

void attach_peer_context_menu(QAbstractItemView* view, PeerMenuHandlers handlers) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        view, &QWidget::customContextMenuRequested, view,
        [view, handlers = std::move(handlers)](const QPoint& point) {
            const QModelIndex under = view->indexAt(point);
            QItemSelectionModel* selection = view->selectionModel();
            // A click inside a selection of several rows leaves it whole, so the action reaches
            // them all. A click below the last row also keeps the selection, and the menu then
            // acts on that.
            if (under.isValid() && !selection->isRowSelected(under.row(), under.parent())) {
                selection->setCurrentIndex(
                    under, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            }
            if (!selection->hasSelection()) {
                return;
            }
            if (QMenu* open = open_peer_context_menu(view)) {
                open->close();
            }
            auto* menu = new QMenu(view);
            menu->setObjectName(QLatin1String(MENU_NAME));
            menu->setAttribute(Qt::WA_DeleteOnClose);
            for (PeerAction action : PEER_ACTIONS) {
                const QString text = to_qt(action_text(action));
                const std::string name = "menu_" + std::string(action_text(action));
                // The handler receives the bare action text, without the "Set to " that the entry
                // shows.
                add_entry(menu, QStringLiteral("Set to ") + text, name.c_str(),
                          [apply = handlers.apply_action, text] { apply(text); });
            }
            menu->addSeparator();
            add_entry(menu, QStringLiteral("Peer Details"), "menu_details", handlers.open_details);
            add_entry(menu, QStringLiteral("Resolve Name"), "menu_resolve", handlers.resolve_name);
            add_entry(menu, QStringLiteral("Copy Address"), "menu_copy", handlers.copy_address);
            // The point is in the viewport's coordinates, as indexAt above expects, so it is
            // mapped from the viewport and not from the view with its headings.
            menu->popup(view->viewport()->mapToGlobal(point));
        });
}

QMenu* open_peer_context_menu(QAbstractItemView* view) {
    for (QMenu* menu :
         view->findChildren<QMenu*>(QLatin1String(MENU_NAME), Qt::FindDirectChildrenOnly)) {
        // A closed menu is deleted later, from the event loop, and can still be among the
        // children; visibility tells it from the open one.
        if (menu->isVisible()) {
            return menu;
        }
    }
    return nullptr;
}

}  // namespace ondrel
