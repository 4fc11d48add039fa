#pragma once
// Helpers for tests that drive the real main window on the offscreen platform:
// a data directory of its own, message boxes answered without a dialog, and
// reading what the tables and the event log show.

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTableView>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json_files.hpp"
#include "support/app_access.hpp"
#include "support/own_system.hpp"
#include "support/stored_files.hpp"
#include "support/test_support.hpp"
#include "ui/models/connection_table_model.hpp"
#include "ui/models/event_log_model.hpp"
#include "ui/models/peer_table_model.hpp"
#include "ui/widgets/choice_combo_box.hpp"
#include "ui/widgets/connection_panel.hpp"
#include "ui/widgets/interval_spin_box.hpp"
#include "ui/widgets/peer_panel.hpp"
#include "ui/windows/main_window.hpp"
#include "ui/windows/peer_details_window.hpp"

namespace ondrel::testing {

// A temporary home with its data directory.
struct Home {
    TempDir dir;
    DataPaths paths = DataPaths::for_home(dir.path());

    boost::json::object config() const { return stored(paths, Document::config).as_object(); }
    void write_config(const boost::json::object& config) const {
        std::filesystem::create_directories(paths.config_path.parent_path());
        save_json(paths.config_path, config);
    }
};

// Collects the window's message boxes instead of showing them, and answers
// its questions with `answer`, and a details window's question about unsaved
// notes with `notes_answer`.
struct Messages {
    std::vector<std::pair<QMessageBox::Icon, QString>> shown;
    QStringList questions;
    bool answer = true;
    QMessageBox::StandardButton notes_answer = QMessageBox::Cancel;

    void attach(MainWindow& window) {
        window.show_message = [this](QMessageBox::Icon icon, const QString& text) {
            shown.emplace_back(icon, text);
        };
        window.ask_confirmation = [this](const QString& text) {
            questions << text;
            return answer;
        };
        window.ask_removal = window.ask_confirmation;
    }
    void attach(PeerDetailsWindow& window) {
        window.ask_save_notes = [this](const QString& text) {
            questions << text;
            return notes_answer;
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

// A window over a temporary home. Put files into `home` and commands into
// `commands` first, then open() builds the application and its window, on
// `system`.
struct TestWindow {
    Home home;
    FakeCommands commands;
    System system = own_system();
    std::unique_ptr<OndrelApp> app;
    std::unique_ptr<MainWindow> window;
    Messages messages;

    void open() {
        app = std::make_unique<OndrelApp>(home.paths, system);
        window = std::make_unique<MainWindow>(*app);
        messages.attach(*window);
    }
    // The same with the store loading on a worker, which `hooks` may hold.
    void open_loading(LoadHooks hooks = {}) {
        app = std::make_unique<OndrelApp>(home.paths, system, Loading::on_worker, std::move(hooks));
        window = std::make_unique<MainWindow>(*app);
        messages.attach(*window);
    }
    // "Scan Now", then waits until the window shows the scan's result.
    void scan_now() {
        window->start_scan_now();
        QTRY_VERIFY(window->status_text().startsWith(QStringLiteral("Last scan complete")));
    }
};

// The window's widget of that object name; a test that names a widget the
// window lacks stops there.
template <typename T>
T* child(const QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QLatin1String(name));
    if (found == nullptr) {
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    }
    return found;
}

inline ConnectionPanel* connection_panel(const MainWindow& window) {
    ConnectionPanel* panel = window.findChild<ConnectionPanel*>();
    if (panel == nullptr) {
        qFatal("no connection panel");
    }
    return panel;
}
inline PeerPanel* peer_panel(const MainWindow& window) {
    PeerPanel* panel = window.findChild<PeerPanel*>();
    if (panel == nullptr) {
        qFatal("no peer panel");
    }
    return panel;
}
inline QTableView* conn_table(const MainWindow& window) {
    return child<QTableView>(window, "connection_table");
}
inline ConnectionTableModel* conn_model(const MainWindow& window) {
    return static_cast<ConnectionTableModel*>(conn_table(window)->model());
}
inline QTableView* peer_table(const MainWindow& window) {
    return child<QTableView>(window, "peer_table");
}
inline PeerTableModel* peer_model(const MainWindow& window) {
    return static_cast<PeerTableModel*>(peer_table(window)->model());
}
inline QTableView* log_table(const MainWindow& window) {
    return child<QTableView>(window, "event_log");
}
inline QLineEdit* filter_entry(const MainWindow& window) {
    return child<QLineEdit>(window, "filter_entry");
}
inline ChoiceComboBox* state_combo(const MainWindow& window) {
    return child<ChoiceComboBox>(window, "state_filter");
}
inline ChoiceComboBox* process_combo(const MainWindow& window) {
    return child<ChoiceComboBox>(window, "process_filter");
}
inline ChoiceComboBox* class_combo(const MainWindow& window) {
    return child<ChoiceComboBox>(window, "class_filter");
}
inline ChoiceComboBox* action_combo(const MainWindow& window) {
    return child<ChoiceComboBox>(window, "action_choice");
}
inline IntervalSpinBox* interval_spin(const MainWindow& window) {
    return child<IntervalSpinBox>(window, "interval_spin");
}
inline QPushButton* button(const MainWindow& window, const char* name) {
    return child<QPushButton>(window, name);
}
inline QCheckBox* check(const MainWindow& window, const char* name) {
    return child<QCheckBox>(window, name);
}
inline QLabel* label(const MainWindow& window, const char* name) {
    return child<QLabel>(window, name);
}
// The six statistic cards' values, in their order.
inline QStringList statistic_texts(const MainWindow& window) {
    QStringList texts;
    for (const char* name : {"stats_total", "stats_established", "stats_peers", "stats_listeners",
                             "stats_unknown", "stats_reconnects"}) {
        texts << label(window, name)->text();
    }
    return texts;
}

// What a layout got wrong: each visible widget under `parent` that reaches
// beyond its parent or overlaps a sibling, by object or class name.
inline QStringList layout_faults(const QWidget* parent) {
    const auto name = [](const QWidget* widget) {
        return widget->objectName().isEmpty()
                   ? QString::fromLatin1(widget->metaObject()->className())
                   : widget->objectName();
    };
    QList<const QWidget*> shown;
    for (const QObject* object : parent->children()) {
        const auto* widget = qobject_cast<const QWidget*>(object);
        if (widget != nullptr && !widget->isWindow() && widget->isVisible()) {
            shown << widget;
        }
    }
    QStringList faults;
    for (int i = 0; i < shown.size(); ++i) {
        if (!parent->rect().contains(shown[i]->geometry())) {
            faults << name(shown[i]) + QStringLiteral(" is cut by ") + name(parent);
        }
        for (int j = i + 1; j < shown.size(); ++j) {
            if (shown[i]->geometry().intersects(shown[j]->geometry())) {
                faults << name(shown[i]) + QStringLiteral(" overlaps ") + name(shown[j]);
            }
        }
        faults << layout_faults(shown[i]);
    }
    return faults;
}

inline QStringList log_messages(const MainWindow& window) {
    QStringList messages;
    for (int row = 0; row < window.event_log()->rowCount(); ++row) {
        messages << window.event_log()->message_at(row);
    }
    return messages;
}

// How many lines of the event log carried `message`, its folded repeats counted.
inline int times_logged(const MainWindow& window, const QString& message) {
    int times = 0;
    for (int row = 0; row < window.event_log()->rowCount(); ++row) {
        if (window.event_log()->message_at(row) == message) {
            times += window.event_log()->count_at(row);
        }
    }
    return times;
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
inline void select_row(QTableView* view, int row) {
    view->selectionModel()->setCurrentIndex(
        view->model()->index(row, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

inline void click_heading(QTableView* view, int column) {
    QHeaderView* header = view->horizontalHeader();
    const QPoint point(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                       header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, point);
}

inline void double_click_row(QTableView* view, int row) {
    const QPoint point = view->visualRect(view->model()->index(row, 0)).center();
    // A real double click selects on its first press.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, point);
}

}  // namespace ondrel::testing
