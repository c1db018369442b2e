// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/mainlist.h"

#include <QAbstractTableModel>

namespace quillet::ui {

// The rows of the session's main list as a Qt item model: "PAR file", "Status", "Progress".
// Installs itself as the list's observer, so every insertion, removal and change reaches the views.
class MainListModel : public QAbstractTableModel, private MainListObserver {
    Q_OBJECT
public:
    enum Column { KeyColumn = 0, StatusColumn = 1, ProgressColumn = 2, ColumnCount = 3 };
    // What a click on a column's header sorts by: the texts, and the progress as a number.
    static constexpr int SortRole = Qt::UserRole;

    explicit MainListModel(MainList& list, QObject* parent = nullptr);
    ~MainListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    MainList& List() { return m_list; }

private:
    void RowAboutToBeInserted(int row) override;
    void RowInserted(int row) override;
    void RowAboutToBeRemoved(int row) override;
    void RowRemoved(int row) override;
    void StatusChanged(int row) override;
    void ProgressChanged(int row) override;

    MainList& m_list;
};

} // namespace quillet::ui
