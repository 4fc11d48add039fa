/*
 * Each call hangs an event filter on the widget that tests presses and double clicks with a
 * predicate and runs the action before the widget handles a matching event.
 */
#include "ui/widgets/double_click.hpp"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

#include <utility>

namespace ondrel {

namespace {

class MouseHook : public QObject {
  public:
    // As parent, the watched widget deletes the hook, so callers keep no pointer.
    MouseHook(QWidget* watched, std::function<bool(const QMouseEvent&)> wanted,
              std::function<void()> action)
        : QObject(watched), wanted_(std::move(wanted)), action_(std::move(action)) {
        watched->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const bool mouse = event->type() == QEvent::MouseButtonDblClick ||
                           event->type() == QEvent::MouseButtonPress;
        if (mouse && wanted_(*static_cast<const QMouseEvent*>(event))) {
            action_();
        }
        // True would keep the click from the widget.
        return false;
    }

  private:
    std::function<bool(const QMouseEvent&)> wanted_;
    std::function<void()> action_;
};

}  // namespace

void on_left_double_click(QWidget* widget, std::function<void()> action) {
    new MouseHook(
        widget,
        [](const QMouseEvent& event) {
            return event.type() == QEvent::MouseButtonDblClick && event.button() == Qt::LeftButton;
        },
        std::move(action));
}

// Qt sends the second press of a double click as MouseButtonDblClick, so a double click runs this
// action once.
void on_mouse_press(QWidget* widget, std::function<void()> action) {
    new MouseHook(
        widget, [](const QMouseEvent& event) { return event.type() == QEvent::MouseButtonPress; },
        std::move(action));
}

}  // namespace ondrel
