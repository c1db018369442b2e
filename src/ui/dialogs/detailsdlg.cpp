#include "ui/dialogs/detailsdlg.h"

#include "app/settingsstore.h"
#include "ui/dialogs/textwindow.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace quillet::ui {

namespace {

constexpr const char* kWidthName = "DetailsWidth";
constexpr const char* kHeightName = "DetailsHeight";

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
    // The stored size is the outer one; the frame is known once the window is shown.
    const QSize frame = frameGeometry().size() - size();
    const int outerHeight = height ? ClampedPixels(*height) : frameGeometry().height();
    // resize() keeps the top-left corner where it is.
    resize(std::max(0, ClampedPixels(*width) - frame.width()), std::max(0, outerHeight - frame.height()));
}

void DetailsDlg::StoreSize()
{
    if (isMaximized())
        return;
    const QSize outer = frameGeometry().size();
    m_settings.WriteNumber(kWidthName, static_cast<std::uint32_t>(std::max(0, outer.width())));
    m_settings.WriteNumber(kHeightName, static_cast<std::uint32_t>(std::max(0, outer.height())));
}

void DetailsDlg::done(int result)
{
    StoreSize();
    QDialog::done(result);
}

} // namespace quillet::ui
