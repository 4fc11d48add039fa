// Binds the tables, the "Clear" button, the action bar and the top bar's
// "Export JSON", "Policies" and "Blocklist" to the window's operations, and
// shows the window's message boxes. The filter field and drop-downs are bound
// where the filter row is built.

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeView>

#include <functional>
#include <utility>

#include "ui/main_window.hpp"

namespace ondrel {

namespace {

// Runs an action for one kind of event on one object, and lets the event go on.
class EventHook : public QObject {
  public:
    EventHook(QObject* watched, std::function<void(QEvent*)> action)
        : QObject(watched), action_(std::move(action)) {
        watched->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        action_(event);
        return false;
    }

  private:
    std::function<void(QEvent*)> action_;
};

bool is_left_double_click(const QEvent* event) {
    return event->type() == QEvent::MouseButtonDblClick &&
           static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
}

}  // namespace

void MainWindow::_connect_table_views() {
    show_message = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon, QStringLiteral("Ondrel"), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    ask_export_path = [this] { return _ask_export_path(); };

    connect(conn_tree->header(), &QHeaderView::sectionClicked, this,
            &MainWindow::_on_heading_clicked);
    connect(conn_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::on_connection_select);
    new EventHook(conn_tree->viewport(), [this](QEvent* event) {
        if (is_left_double_click(event)) {
            open_selected_peer_details();
        }
    });
    new EventHook(peer_tree->viewport(), [this](QEvent* event) {
        if (is_left_double_click(event)) {
            open_peer_tree_details();
        }
    });
    connect(clear_button, &QPushButton::clicked, this, &MainWindow::clear_filter);
    connect(apply_action_button, &QPushButton::clicked, this,
            &MainWindow::apply_action_to_selected);
    connect(peer_details_button, &QPushButton::clicked, this,
            &MainWindow::open_selected_peer_details);
    connect(resolve_button, &QPushButton::clicked, this, &MainWindow::resolve_selected_peer);
    connect(refresh_peers_button, &QPushButton::clicked, this, &MainWindow::refresh_peer_tree);
    connect(export_button, &QPushButton::clicked, this, &MainWindow::export_json);
    connect(policies_button, &QPushButton::clicked, this, &MainWindow::open_policies_window);
    connect(blocklist_button, &QPushButton::clicked, this, &MainWindow::open_blocklist_window);
}

}  // namespace ondrel
