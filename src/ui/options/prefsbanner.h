// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QWidget>

namespace quillet::ui {

// The strip above the pages: the page's name, light on a gradient that runs from black on the left
// to the button face on the right, with the logo text engraved at the right end.
class PrefsBanner : public QWidget {
public:
    explicit PrefsBanner(QWidget* parent = nullptr);

    void SetCaption(const QString& caption);
    QString Caption() const { return m_caption; }
    void SetLogo(const QString& logo);
    // An empty face keeps the parent's font.
    void SetCaptionFont(const QString& face, int pixelHeight, int weight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
    QString m_logo;
    QString m_face;
    int m_pixelHeight = 12;
    int m_weight = 400;
    QImage m_background;
};

// The gradient alone: strips of W/128 pixels (at least one) from the right edge, each darkened by
// the square of its distance from that edge over W squared; black where the strips end.
QImage BannerGradient(QSize size, QColor face);

} // namespace quillet::ui
