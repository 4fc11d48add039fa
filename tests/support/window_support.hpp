#pragma once
// Helpers for tests that drive the real main window on the offscreen platform:
// a data directory of its own, message boxes answered without a dialog, and
// reading what the tables and the event log show.

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTreeView>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/json_files.hpp"
#include "support/test_support.hpp"
#include "ui/event_log_model.hpp"
#include "ui/main_window.hpp"

namespace ondrel::testing {

// A temporary home with its data directory.
struct Home {
    TempDir dir;
    DataPaths paths = DataPaths::for_home(dir.path());
};

// Collects the window's message boxes instead of showing them.
struct Messages {
    std::vector<std::pair<QMessageBox::Icon, QString>> shown;

    void attach(MainWindow& window) {
        window.show_message = [this](QMessageBox::Icon icon, const QString& text) {
            shown.emplace_back(icon, text);
        };
    }
    QStringList texts() const {
        QStringList list;
        for (const auto& message : shown) {
            list << message.second;
        }
        return list;
    }
};

inline QStringList log_messages(const MainWindow& window) {
    QStringList messages;
    for (int row = 0; row < window.event_log()->rowCount(); ++row) {
        messages << window.event_log()->message_at(row);
    }
    return messages;
}

inline QString cell(const QAbstractItemModel* model, int row, int column) {
    return model->data(model->index(row, column)).toString();
}

inline QStringList column_texts(const QAbstractItemModel* model, int column) {
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row) {
        texts << cell(model, row, column);
    }
    return texts;
}

// The row whose cell in `column` shows `text`, or -1.
inline int row_with(const QAbstractItemModel* model, int column, const QString& text) {
    for (int row = 0; row < model->rowCount(); ++row) {
        if (cell(model, row, column) == text) {
            return row;
        }
    }
    return -1;
}

// Selects a whole row as a click would.
inline void select_row(QTreeView* view, int row) {
    view->selectionModel()->setCurrentIndex(
        view->model()->index(row, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

inline void click_heading(QTreeView* view, int column) {
    QHeaderView* header = view->header();
    const QPoint point(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                       header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, point);
}

inline void double_click_row(QTreeView* view, int row) {
    const QPoint point = view->visualRect(view->model()->index(row, 0)).center();
    // A real double click selects on its first press.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, point);
}

}  // namespace ondrel::testing
