#pragma once
// The read-only windows "Policies" and "Blocklist": the stored per-peer
// actions and the blocked addresses as they stood when the window opened.

#include <QSize>
#include <QString>
#include <QWidget>

#include <span>
#include <string>
#include <vector>

#include "ui/models/table_columns.hpp"

class QTableView;

namespace ondrel {

inline constexpr TableColumn POLICY_COLUMNS[] = {{"ip", "IP", 250}, {"action", "ACTION", 120}};
inline constexpr TableColumn BLOCKLIST_COLUMNS[] = {{"ip", "BLOCKED IP", 500}};

// A top-level window owned by `owner`, deleted when closed, holding one table
// whose headings do nothing.
class PolicyListWindow : public QWidget {
    Q_OBJECT

  public:
    PolicyListWindow(const QString& title, QSize size, std::span<const TableColumn> columns,
                     std::vector<std::vector<std::string>> rows, QWidget* owner);

    QTableView* table() const { return table_; }

  private:
    QTableView* table_ = nullptr;
};

}  // namespace ondrel
