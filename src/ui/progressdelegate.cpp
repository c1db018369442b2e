// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/progressdelegate.h"

#include <QAbstractProxyModel>

#include "app/mainlist.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace quillet::ui {

// Paints one column of a list as progress bars and leaves the other columns to the base class. For
// that column paint() has the style draw the item without its text, then a bar over it whose value
// BarValue() reads from the cell's text. An observer, when set, is told of the bar once it is
// drawn.
int BarValue(const QString& progressText)
{
    // Clamped while still a long long, so that a number too large for an int cannot wrap when it
    // is narrowed.
    const long long value = LeadingNumber(progressText.toStdString());
    return static_cast<int>(std::clamp<long long>(value, 0, 100));
}

ProgressDelegate::ProgressDelegate(int progressColumn, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_column(progressColumn)
{
}

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.column() != m_column) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The selection still shows behind the bar; the cell's text does not.
    QStyleOptionViewItem background = option;
    // This fills in the text from the model, so the text can only be cleared after it.
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    QStyleOptionProgressBar bar;
    bar.state = option.state | QStyle::State_Horizontal;
    bar.direction = option.direction;
    bar.fontMetrics = option.fontMetrics;
    bar.palette = option.palette;
    // Leaves a gap above, below and on the right: a cell of 100 by 20 gets a bar of 96 by 18.
    bar.rect = option.rect.adjusted(0, 1, -4, -1);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = BarValue(index.data().toString());
    bar.textVisible = false;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    if (m_observer) {
        // The list's own row, also when the view shows it sorted.
        const auto* sorted = qobject_cast<const QAbstractProxyModel*>(index.model());
        m_observer(sorted ? sorted->mapToSource(index).row() : index.row(), bar.rect, bar.progress);
    }
}

} // namespace quillet::ui
