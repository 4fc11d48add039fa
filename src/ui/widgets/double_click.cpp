#include "ui/widgets/double_click.hpp"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

#include <utility>

namespace ondrel {

namespace {

class DoubleClickHook : public QObject {
  public:
    DoubleClickHook(QWidget* watched, std::function<void()> action)
        : QObject(watched), action_(std::move(action)) {
        watched->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton) {
            action_();
        }
        return false;
    }

  private:
    std::function<void()> action_;
};

}  // namespace

void on_left_double_click(QWidget* widget, std::function<void()> action) {
    new DoubleClickHook(widget, std::move(action));
}

}  // namespace ondrel
