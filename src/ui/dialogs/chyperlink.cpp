// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/chyperlink.h"

#include "app/tracelog.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>

#include <exception>

namespace quillet::ui {

CHyperLink::CHyperLink(const QString& text, const QString& target, QWidget* parent)
    : QLabel(text, parent)
    , m_target(target.isEmpty() ? text : target)
{
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    if (!m_target.isEmpty()) {
        // The member text() is meant here; the bare name would be the constructor's parameter.
        if (this->text().isEmpty())
            setText(m_target);
        QFont linkFont = font();
        linkFont.setUnderline(true);
        setFont(linkFont);
    }
    setToolTip(m_target);
    setAccessibleName(this->text());
    setAccessibleDescription(m_target);
    ApplyColour();
    FitToText();
}

void CHyperLink::SetLinkTarget(const QString& target)
{
    m_target = target;
    setToolTip(m_target);
    setAccessibleDescription(m_target);
    FitToText();
}

void CHyperLink::SetClickHandler(std::function<void()> handler)
{
    // An empty function takes the handler away again, and clicks go back to opening the target.
    m_handler = std::move(handler);
}

QColor CHyperLink::CurrentColour() const
{
    // Hover is tested first, so a visited link also turns red under the mouse and goes back to
    // purple afterwards.
    if (m_hovered)
        return kHoverColour;
    return m_visited ? kVisitedColour : kUnvisitedColour;
}

void CHyperLink::Activate()
{
    // Marked before the handler runs, because a handler may block in a window of its own; the link
    // stays visited even if the handler throws.
    m_visited = true;
    ApplyColour();
    if (m_handler) {
        // A handler's failure must not unwind through the event loop.
        try {
            m_handler();
        } catch (const std::exception& e) {
            Trace(std::string("Link handler failed: ") + e.what());
        } catch (...) {
            Trace("Link handler failed");
        }
        return;
    }
    // Nothing can be reported when the desktop cannot open it.
    QDesktopServices::openUrl(QUrl::fromUserInput(m_target));
}

void CHyperLink::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    ApplyColour();
    QLabel::enterEvent(event);
}

void CHyperLink::leaveEvent(QEvent* event)
{
    m_hovered = false;
    ApplyColour();
    QLabel::leaveEvent(event);
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that was pressed, even when the pointer has left it. The
    // position test lets the user drag away to cancel the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        Activate();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void CHyperLink::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        // Accepting the key keeps it from the parent dialog, where Enter would press the default
        // button.
        event->accept();
        Activate();
        return;
    }
    QLabel::keyPressEvent(event);
}

void CHyperLink::ApplyColour()
{
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, CurrentColour());
    setPalette(colours);
}

void CHyperLink::FitToText()
{
    // An empty label is not fixed in size, since its size hint would leave no room for a later
    // text.
    if (text().isEmpty())
        return;
    // Exactly the text's size: layouts neither stretch it nor squeeze it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

} // namespace quillet::ui
