// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStyledItemDelegate>

#include <functional>

namespace quillet::ui {

// The value a row's bar shows for its progress text: the leading whole number, within 0..100
// ("45.3" gives 45, "150" gives 100, an empty text 0).
int BarValue(const QString& progressText);

// Draws the progress column as a bar instead of its text; the other columns as usual. Only the
// rows the view paints get a bar, so bars follow scrolling by themselves.
class ProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ProgressDelegate(int progressColumn, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Told of every bar drawn: the row, the bar's rectangle and its value.
    void SetBarObserver(std::function<void(int row, const QRect& bar, int value)> observer)
    {
        m_observer = std::move(observer);
    }

private:
    int m_column;
    std::function<void(int, const QRect&, int)> m_observer;
};

} // namespace quillet::ui
