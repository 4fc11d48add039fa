/*
 * Connects two key combinations and a button to QWidget::close, so they take the same path as the
 * title bar, close event included.
 */
#include "ui/widgets/closing_keys.hpp"

#include <QBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

#include "ui/widgets/named.hpp"

namespace ondrel {

void close_on_keys(QWidget* window) {
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        // The window owns the shortcut, so it is deleted together with the window and needs no
        // clean-up here.
        auto* shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
}

QPushButton* add_close_button(QBoxLayout* row, QWidget* window) {
    auto* button = named(new QPushButton(QStringLiteral("Close")), "close_button");
    row->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, window, &QWidget::close);
    return button;
}

}  // namespace ondrel
