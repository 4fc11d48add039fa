#pragma once
// A read-only table of text rows under fixed headings, for the windows that
// list what the store holds at the moment they open.

#include <QAbstractTableModel>
#include <QStringList>

#include <string>
#include <vector>

namespace ondrel {

class TextRowsModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    // Every row has one text per heading.
    TextRowsModel(QStringList headings, std::vector<std::vector<std::string>> rows,
                  QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Every row anew.
    void set_rows(std::vector<std::vector<std::string>> rows);

  private:
    QStringList headings_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace ondrel
