// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QLabel>

#include <functional>

namespace quillet::ui {

// A text that looks and behaves like a web link: blue, purple once clicked, red under the mouse,
// always underlined and exactly as large as its text, with the target as tooltip. A click calls
// the handler when one is set, otherwise the desktop opens the target. Enter or Space clicks it
// from the keyboard.
class CHyperLink : public QLabel {
public:
    static inline const QColor kUnvisitedColour{0, 0, 255};
    static inline const QColor kVisitedColour{85, 26, 139};
    static inline const QColor kHoverColour{255, 0, 0};

    // An empty `target` takes `text` as target; an empty `text` shows the target. Without either
    // the label keeps its size and plain font until it has a text.
    CHyperLink(const QString& text, const QString& target, QWidget* parent = nullptr);

    void SetLinkTarget(const QString& target);
    void SetClickHandler(std::function<void()> handler);

    QString LinkTarget() const { return m_target; }
    bool IsVisited() const { return m_visited; }
    bool IsHovered() const { return m_hovered; }
    // The colour the text is drawn in now.
    QColor CurrentColour() const;

    // What a mouse click does.
    void Activate();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ApplyColour();
    void FitToText();

    QString m_target;
    std::function<void()> m_handler;
    bool m_visited = false;
    bool m_hovered = false;
};

} // namespace quillet::ui
