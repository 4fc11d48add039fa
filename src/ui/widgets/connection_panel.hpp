#pragma once
// The left pane of the main window: the filter row, the connection table with
// its column sort, and the action row below it. It shows the records index
// through the application's copies; what the action row's buttons do is up
// to the window, which the panel tells through its signals.

#include <QString>
#include <QWidget>

#include <array>

#include "app/application.hpp"
#include "ui/models/connection_cells.hpp"

class QLineEdit;
class QPushButton;
class QTreeView;

namespace ondrel {

class ChoiceComboBox;
class ConnectionTableModel;

class ConnectionPanel : public QWidget {
    Q_OBJECT
  public:
    explicit ConnectionPanel(OndrelApp& app, QWidget* parent = nullptr);

    // What the filter field and the three filter drop-downs show.
    QString filter_text() const;
    QString state_filter() const;
    QString process_filter() const;
    QString class_filter() const;
    // What the action drop-down shows; any text, also none of its entries.
    QString selected_action() const;
    void set_selected_action(const QString& text);

    // The record behind the selected row, or nullptr.
    RecordPtr selected_record() const;

    // Puts the focus in the filter field with its text selected.
    void focus_filter();

  public slots:
    // The three drop-downs' lists from the records index.
    void refresh_filter_values();
    // The rows that pass the filters, newest first, and their statistics.
    void apply_filter();
    // Empties the filter field, puts the drop-downs back on "All ..." and rebuilds.
    void clear_filter();
    // Reorders the current rows by one column, stably; the column's heading
    // then sorts the other way at its next click.
    void sort_by_column(int column, bool descending);

  signals:
    void statistics_changed(const Statistics& statistics);
    void apply_action_requested();
    void details_requested();
    void resolve_requested();
    void refresh_peers_requested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QLayout* _build_filter_row();
    QLayout* _build_action_row();
    void _on_heading_clicked(int column);
    // Presets the action drop-down with the stored action of the selected peer.
    void _on_selection_changed();

    OndrelApp& app_;
    QLineEdit* filter_entry_ = nullptr;
    ChoiceComboBox* state_combo_ = nullptr;
    ChoiceComboBox* process_combo_ = nullptr;
    ChoiceComboBox* class_combo_ = nullptr;
    QTreeView* table_ = nullptr;
    ConnectionTableModel* model_ = nullptr;
    ChoiceComboBox* action_combo_ = nullptr;
    // Per heading, whether its next click sorts descending; kept for the whole run.
    std::array<bool, CONNECTION_COLUMN_COUNT> next_sort_descending_{};
};

}  // namespace ondrel
