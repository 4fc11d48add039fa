#pragma once
// The right pane of the main window: the peer table over the event log.

#include <QString>
#include <QWidget>

#include "app/application.hpp"

class QTreeView;

namespace ondrel {

class EventLogModel;
class PeerTableModel;

class PeerPanel : public QWidget {
    Q_OBJECT
  public:
    // The log's lines are the window's; the panel shows them.
    PeerPanel(OndrelApp& app, EventLogModel* log, QWidget* parent = nullptr);

  public slots:
    // The stored peers, in the peer table's order.
    void refresh();

  signals:
    // A row of the peer table was double-clicked.
    void details_requested(const QString& ip);

  private:
    OndrelApp& app_;
    QTreeView* table_ = nullptr;
    PeerTableModel* model_ = nullptr;
};

}  // namespace ondrel
