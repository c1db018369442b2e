// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/listmodel.h"

namespace quillet::ui {

// Presents the main list as a flat table without keeping a copy: counts and texts are read from
// the list on each call. The constructor registers the model as the list's observer, and the row
// callbacks become Qt's begin and end calls, which must come in pairs around each change. The list
// must outlive the model, whose destructor still calls into it.
MainListModel::MainListModel(MainList& list, QObject* parent)
    : QAbstractTableModel(parent)
    , m_list(list)
{
    m_list.SetObserver(this);
}

MainListModel::~MainListModel()
{
    m_list.SetObserver(nullptr);
}

int MainListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells have no children here; zero keeps a tree view from
    // nesting the table in itself.
    return parent.isValid() ? 0 : m_list.Count();
}

int MainListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MainListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_list.Count() || index.column() >= ColumnCount)
        return {};
    const int row = index.row();
    // As text, "10" would sort before "9"; as numbers they sort the right way round.
    if (role == SortRole && index.column() == ProgressColumn)
        return LeadingDecimal(m_list.Progress(row));
    // Lower case makes the order ignore case. The inner call asks for DisplayRole, so it cannot
    // come back to this branch.
    if (role == SortRole)
        return data(index, Qt::DisplayRole).toString().toLower();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
    case KeyColumn:
        // Shown only: the bytes of the name stay in the list itself.
        return QString::fromUtf8(m_list.Key(row));
    case StatusColumn:
        return QString::fromUtf8(m_list.Status(row));
    default:
        return QString::fromUtf8(m_list.Progress(row));
    }
}

QVariant MainListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case KeyColumn:
        return QStringLiteral("PAR file");
    case StatusColumn:
        return QStringLiteral("Status");
    case ProgressColumn:
        return QStringLiteral("Progress");
    default:
        return {};
    }
}

void MainListModel::RowAboutToBeInserted(int row)
{
    beginInsertRows({}, row, row);
}

void MainListModel::RowInserted(int)
{
    endInsertRows();
}

void MainListModel::RowAboutToBeRemoved(int row)
{
    beginRemoveRows({}, row, row);
}

void MainListModel::RowRemoved(int)
{
    endRemoveRows();
}

void MainListModel::StatusChanged(int row)
{
    const QModelIndex cell = index(row, StatusColumn);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void MainListModel::ProgressChanged(int row)
{
    const QModelIndex cell = index(row, ProgressColumn);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

} // namespace quillet::ui
