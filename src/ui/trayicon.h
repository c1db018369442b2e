// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/trayanimation.h"
#include "ui/traymenu.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace quillet::ui {

// The program icon at the sizes the window and a panel ask for.
QIcon ProgramIcon();

// Minimising or closing the window.
enum class WindowLeaving { Minimise, Close };

// Whether the window goes to the tray instead: minimising with "MinSysTray", closing with
// "MinSysTray" and "CloseToTray"; never where no tray is there to take it.
bool GoesToTray(WindowLeaving leaving, bool minSysTray, bool closeToTray, bool trayAvailable);

// The window's icon in the desktop's tray: hidden until the window goes there, its tooltip the status
// text, animated while a set is processed, its menu's commands and its default action (a click or
// double click) handed to `run`. A window in a tray that goes away (the panel ended) comes back.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    static constexpr int kFrameDelayMs = 200;
    // How often a window in the tray checks that the tray is still there.
    static constexpr int kTrayWatchMs = 1000;

    TrayIcon(QWidget* window, std::function<void(TrayCommand)> run);
    ~TrayIcon() override;

    // Whether the desktop has a tray now; tests replace the question.
    bool Available() const;
    void SetAvailabilityProbe(std::function<bool()> probe) { m_probe = std::move(probe); }

    void SetTip(const QString& status);
    QString Tip() const;
    void SetGoCaption(const QString& caption);
    // Starts or ends the animation.
    void SetAnimated(bool animated);
    const TrayAnimation& Animation() const { return m_animation; }
    bool AnimationTimerActive() const { return m_timer.isActive(); }
    QMenu* Menu() const { return m_menu; }

    // The icon is in the tray; the window is hidden into it.
    bool Shown() const;
    bool InTray() const { return m_inTray; }
    void HideWindowToTray();
    void RestoreWindowFromTray();
    void HideIcon();
    // A message from the icon, where the icon is shown and the tray takes messages.
    bool ShowMessage(const QString& summary, const QString& body);

private:
    void ShowFrame();

    QWidget* m_window;
    QSystemTrayIcon* m_icon;
    QMenu* m_menu; // no child of the window, so that the window's dialogs do not block it
    // The window's dialogs that were open as it went to the tray; shown again with it.
    std::vector<QPointer<QWidget>> m_hiddenDialogs;
    QIcon m_program;
    std::vector<QIcon> m_frames;
    TrayAnimation m_animation;
    QTimer m_timer;
    QTimer m_watch;
    std::function<bool()> m_probe;
    bool m_inTray = false;
};

// Whether `dialog` belongs to `window` (it or one of its parents has `window` as parent).
bool IsDialogOf(const QWidget* dialog, const QWidget* window);

// The modal dialogs of `window` that are open, a dialog before those opened over it.
std::vector<QWidget*> OpenQuestionsOf(const QWidget* window);

} // namespace quillet::ui
