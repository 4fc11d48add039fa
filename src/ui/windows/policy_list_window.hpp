#pragma once
// The windows "Policies" and "Blocklist": the stored per-peer actions and the
// blocked addresses. The first cell of each row is a peer address; the
// selected peers can be given an action, from the row under the table or the
// context menu, and the window then lists the store anew.

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ui/models/table_columns.hpp"

class QPushButton;
class QTableView;

namespace ondrel {

class ChoiceComboBox;
class TextRowsModel;

inline constexpr TableColumn POLICY_COLUMNS[] = {{"ip", "IP", 250}, {"action", "ACTION", 120}};
inline constexpr TableColumn BLOCKLIST_COLUMNS[] = {{"ip", "BLOCKED IP", 500}};
// While "Firewall blocks" is on: whether the firewall holds each address.
inline constexpr TableColumn BLOCKLIST_FIREWALL_COLUMNS[] = {{"ip", "BLOCKED IP", 300},
                                                             {"firewall", "FIREWALL", 270}};

// A top-level window owned by `owner`, deleted when closed, holding one table
// whose headings do nothing.
class PolicyListWindow : public QWidget {
    Q_OBJECT

  public:
    using Rows = std::vector<std::vector<std::string>>;

    // `load_rows` gives the rows as the store holds them now.
    PolicyListWindow(const QString& title, QSize size, std::span<const TableColumn> columns,
                     std::function<Rows()> load_rows, QWidget* owner);

    QTableView* table() const { return table_; }
    ChoiceComboBox* action_choice() const { return action_choice_; }
    QPushButton* apply_button() const { return apply_button_; }
    // The addresses of the selected rows, in row order.
    QStringList selected_ips() const;

  public slots:
    // The rows anew from the store.
    void refresh();

  signals:
    // "Apply to Selected" with the drop-down's action.
    void apply_requested(const QString& action);

  private:
    std::function<Rows()> load_rows_;
    QTableView* table_ = nullptr;
    TextRowsModel* model_ = nullptr;
    ChoiceComboBox* action_choice_ = nullptr;
    QPushButton* apply_button_ = nullptr;
};

}  // namespace ondrel
