// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/detailsdlg.h"

#include "app/settingsstore.h"
#include "ui/dialogs/textwindow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace quillet::ui {

namespace {

constexpr const char* kWidthName = "DetailsWidth";
constexpr const char* kHeightName = "DetailsHeight";
constexpr const char* kWrapName = "DetailsWrap";

// Stored sizes are 32-bit; a hand-edited file may hold more than a widget can take.
int ClampedPixels(std::uint32_t value)
{
    return static_cast<int>(std::min<std::uint32_t>(value, QWIDGETSIZE_MAX));
}

} // namespace

DetailsDlg::DetailsDlg(SettingsStore& settings, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("DetailsDlg"));
    setWindowTitle(tr("Details"));
    const TextWindowParts parts = BuildTextWindow(this, QStringLiteral("details"), tr("Details"));
    m_text = parts.text;
    m_close = parts.close;
    // Long lines (paths, checksums) can be read whole; the choice is kept for the next opening.
    m_wrap = new QCheckBox(tr("&Wrap long lines"), this);
    m_wrap->setObjectName(QStringLiteral("wrapLines"));
    m_wrap->setAccessibleName(tr("Wrap long lines"));
    parts.buttonRow->insertWidget(0, m_wrap);
    connect(m_wrap, &QCheckBox::toggled, this, [this](bool on) {
        m_text->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        m_settings.WriteNumber(kWrapName, on ? 1 : 0);
    });
    m_wrap->setChecked(m_settings.ReadNumber(kWrapName) == 1u);
}

void DetailsDlg::SetDetailsTitle(const QString& title)
{
    setWindowTitle(title);
    setAccessibleName(title);
}

void DetailsDlg::SetDetailsText(const QString& text)
{
    m_text->setPlainText(text);
    // The newest lines are in view, each from its start.
    m_text->moveCursor(QTextCursor::End);
    m_text->moveCursor(QTextCursor::StartOfBlock);
}

void DetailsDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_sizeRestored) {
        m_sizeRestored = true;
        RestoreSize();
    }
}

void DetailsDlg::RestoreSize()
{
    const auto width = m_settings.ReadNumber(kWidthName);
    if (!width)
        return;
    const auto height = m_settings.ReadNumber(kHeightName);
    // The inner size, as stored: the frame is the window manager's and may not be known yet.
    resize(ClampedPixels(*width), height ? ClampedPixels(*height) : this->height());
}

void DetailsDlg::StoreSize()
{
    if (isMaximized())
        return;
    m_settings.WriteNumber(kWidthName, static_cast<std::uint32_t>(std::max(0, width())));
    m_settings.WriteNumber(kHeightName, static_cast<std::uint32_t>(std::max(0, height())));
}

void DetailsDlg::done(int result)
{
    StoreSize();
    QDialog::done(result);
}

} // namespace quillet::ui
