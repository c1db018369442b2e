// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/options/prefsbanner.h"

#include <QPainter>
#include <QPalette>

#include <algorithm>

namespace quillet::ui {

namespace {

// Paints the strip from two parts: a cached picture of gradient and logo, and the caption drawn
// over it on each paint. Setters that alter the picture clear the cache, and paintEvent rebuilds
// it when its size differs from the widget's. A new caption needs only a repaint.
int Darkened(int component, qint64 distance, qint64 width)
{
    // At half the width a quarter is lost: 200 at distance 320 of 640 gives 200 - 50 = 150. The
    // 64-bit operands keep the product from overflowing.
    return static_cast<int>(component - component * distance * distance / (width * width));
}

QFont BannerFont(const QString& face, int pixelHeight, int weight, const QFont& fallback)
{
    QFont font = fallback;
    if (!face.isEmpty())
        font.setFamily(face);
    font.setPixelSize(pixelHeight);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

} // namespace

QImage BannerGradient(QSize size, QColor face)
{
    // At least one pixel each way, so the division by the squared width is never by zero.
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    image.fill(Qt::black);
    const int width = image.width();
    // A width of 640 gives strips of 5 pixels; below 128 the quotient is 0 and 1 is used.
    const int strip = std::max(1, width / 128);
    QPainter painter(&image);
    int right = width;
    qint64 distance = 0;
    do {
        distance += strip;
        const int left = right - strip;
        painter.fillRect(QRect(left, 0, strip, image.height()),
                         QColor(Darkened(face.red(), distance, width), Darkened(face.green(), distance, width),
                                Darkened(face.blue(), distance, width)));
        right = left;
    } while (right > strip);
    return image;
}

PrefsBanner::PrefsBanner(QWidget* parent)
    : QWidget(parent)
{
    // paintEvent covers the whole widget with the image, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PrefsBanner::SetCaption(const QString& caption)
{
    m_caption = caption;
    setAccessibleName(caption);
    update();
}

void PrefsBanner::SetLogo(const QString& logo)
{
    m_logo = logo;
    // A null image has size 0x0, which makes the next paint rebuild it.
    m_background = {};
    update();
}

void PrefsBanner::SetCaptionFont(const QString& face, int pixelHeight, int weight)
{
    m_face = face;
    m_pixelHeight = pixelHeight;
    m_weight = weight;
    m_background = {};
    update();
}

void PrefsBanner::paintEvent(QPaintEvent*)
{
    const QPalette& colours = palette();
    if (m_background.size() != size()) {
        m_background = BannerGradient(size(), colours.color(QPalette::Button));
        QPainter logo(&m_background);
        logo.setFont(BannerFont(m_face, 18, 700, font()));
        // Highlight one pixel down and right, shadow on top: the text looks pressed in.
        const QRect area = rect().adjusted(0, 0, -5, 0);
        const int flags = Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine;
        logo.setPen(colours.color(QPalette::Light));
        logo.drawText(area.translated(1, 1), flags, m_logo);
        logo.setPen(colours.color(QPalette::Dark));
        logo.drawText(area, flags, m_logo);
    }
    QPainter painter(this);
    painter.drawImage(0, 0, m_background);
    // Without a face the pixel height and weight are not used either.
    painter.setFont(m_face.isEmpty() ? font() : BannerFont(m_face, m_pixelHeight, m_weight, font()));
    painter.setPen(colours.color(QPalette::Button));
    painter.drawText(rect().adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_caption);
}

} // namespace quillet::ui
