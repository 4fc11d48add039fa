// The connection table of the main window: which records it shows, in which
// order, the filter lists and the six statistics.

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTreeView>

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/statistics.hpp"
#include "ui/choice_combo_box.hpp"
#include "ui/connection_table_model.hpp"
#include "ui/connection_view.hpp"
#include "ui/main_window.hpp"

namespace ondrel {

namespace {

QString to_qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The list is "All ..." followed by the values; the shown choice stays as it
// is, even when the new list lacks it.
void set_choices(ChoiceComboBox* combo, std::string_view all,
                 const std::vector<std::string>& values) {
    QStringList entries;
    entries.reserve(static_cast<qsizetype>(values.size()) + 1);
    entries << to_qt(all);
    for (const std::string& value : values) {
        entries << to_qt(value);
    }
    combo->clear();
    combo->addItems(entries);
}

}  // namespace

void MainWindow::refresh_filter_values() {
    FilterValues values;
    {
        std::lock_guard<std::mutex> hold(app_.store_lock);
        values = filter_values(app_.records_index);
    }
    set_choices(state_combo, ALL_STATES, values.states);
    set_choices(process_combo, ALL_PROCESSES, values.processes);
    set_choices(class_combo, ALL_CLASSES, values.classifications);
}

void MainWindow::clear_filter() {
    filter_entry->clear();
    state_combo->set_shown_text(to_qt(ALL_STATES));
    process_combo->set_shown_text(to_qt(ALL_PROCESSES));
    class_combo->set_shown_text(to_qt(ALL_CLASSES));
    apply_filter();
}

std::vector<RecordPtr> MainWindow::filtered_records() const {
    const ConnectionFilter filter =
        make_filter(filter_var().toStdString(), state_filter_var().toStdString(),
                    process_filter_var().toStdString(), class_filter_var().toStdString());
    std::lock_guard<std::mutex> hold(app_.store_lock);
    return filter_records(app_.records_index, filter);
}

void MainWindow::apply_filter() {
    std::vector<RecordPtr> rows = filtered_records();
    // A record in the index changes only on this thread, and a scan replaces
    // records rather than changing them, so the rows are built after the lock
    // is released. The index never holds a key twice, so every key gets one row.
    update_statistics(rows);
    order_newest_first(rows);
    conn_model->set_rows(std::move(rows));
}

void MainWindow::update_statistics(const std::vector<RecordPtr>& records) {
    StatisticsCounter counter;
    for (const RecordPtr& record : records) {
        counter.add(*record);
    }
    set_statistics(counter.result());
}

void MainWindow::sort_connection_tree(int column, bool reverse) {
    if (column < 0 || column >= static_cast<int>(CONNECTION_COLUMN_COUNT)) {
        return;
    }
    conn_model->reorder(
        sorted_order(conn_model->rows(), static_cast<ConnectionColumn>(column), reverse));
    next_sort_reverse_[static_cast<std::size_t>(column)] = !reverse;
}

void MainWindow::_on_heading_clicked(int column) {
    if (column < 0 || column >= static_cast<int>(CONNECTION_COLUMN_COUNT)) {
        return;
    }
    sort_connection_tree(column, next_sort_reverse_[static_cast<std::size_t>(column)]);
}

RecordPtr MainWindow::selected_connection() {
    const QModelIndexList selected = conn_tree->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return nullptr;
    }
    const std::string key = conn_model->key_at(selected.first().row());
    std::lock_guard<std::mutex> hold(app_.store_lock);
    return app_.records_index.find(key);
}

}  // namespace ondrel
