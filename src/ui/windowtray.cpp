// SPDX-License-Identifier: GPL-3.0-or-later
// The main window and its tray icon: going to the tray and back, the tray menu's commands, the
// notifications that reach the user while the window is hidden.
#include "ui/mainwindow.h"

#include "app/settingsstore.h"
#include "app/tracelog.h"
#include "control/session.h"
#include "platform/notifier.h"
#include "ui/trayicon.h"
#include "ui/traynotifier.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace quillet::ui {

namespace {

// Dialogs of the window block the window alone, not the whole program: the tray icon and its menu
// stay usable while a question is open, even with the window hidden in the tray. exec() makes a
// dialog application-modal, its native window too, before showing it; both are turned window-modal
// as it is shown, before the window appears. The widget's own setter does not reach a native window
// made while the dialog was already marked modal, so the window is set apart.
class WindowModalDialogs : public QObject {
public:
    explicit WindowModalDialogs(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget != m_window && widget->windowModality() == Qt::ApplicationModal
            && IsDialogOf(widget, m_window)) {
            widget->setWindowModality(Qt::WindowModal);
            if (QWindow* native = widget->windowHandle())
                native->setModality(Qt::WindowModal);
        }
        return false;
    }

private:
    QWidget* m_window;
};

} // namespace

bool IsDialogOf(const QWidget* dialog, const QWidget* window)
{
    for (const QWidget* up = dialog->parentWidget(); up; up = up->parentWidget()) {
        if (up == window)
            return true;
    }
    return false;
}

void MainWindow::BuildTray()
{
    new WindowModalDialogs(this);
    setWindowIcon(ProgramIcon());
    m_tray = new TrayIcon(this, [this](TrayCommand command) { RunTrayCommand(command); });
    SetNotifiers([] { return MakeDesktopNotifier(); }, [this] { return MakeTrayMessageNotifier(*m_tray); });
}

void MainWindow::SetNotifiers(const NotifierFactory& desktop, const NotifierFactory& trayMessages)
{
    // A click on the pass's notice brings the window (back from the tray) to the front.
    auto notice = std::make_unique<FallbackNotifier>(desktop(), trayMessages());
    notice->SetDefaultAction([this] {
        if (m_tray->InTray())
            m_tray->RestoreWindowFromTray();
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
    });
    m_session->SetNotifier(std::move(notice));
    m_passwordNotifier = std::make_unique<FallbackNotifier>(desktop(), trayMessages());
}

void MainWindow::RunTrayCommand(TrayCommand command)
{
    switch (command) {
    case TrayCommand::Open:
        if (m_tray->InTray())
            m_tray->RestoreWindowFromTray();
        break;
    // Clicking the window's own button runs the same handler as in the window, and does nothing
    // while that button is disabled.
    case TrayCommand::Go:
        m_go->click();
        break;
    case TrayCommand::Options:
        OpenOptions();
        break;
    case TrayCommand::About:
        m_about->click();
        break;
    case TrayCommand::Exit:
        EndProgram();
        break;
    }
}

// The settings are read at every call, so a changed option counts from the next close or minimise.
bool MainWindow::GoesToTrayOn(WindowLeaving leaving) const
{
    return GoesToTray(leaving, m_settings.MinSysTray(), m_settings.CloseToTray(), m_tray->Available());
}

bool MainWindow::QuestionOpen() const
{
    return !OpenQuestionsOf(this).empty();
}

void MainWindow::CloseWindow()
{
    if (m_ended)
        return;
    // While one of the window's questions is open the window is only minimised: the window manager
    // keeps the question with it where the user left it, instead of a tray icon that does not show
    // that an answer is awaited.
    if (GoesToTrayOn(WindowLeaving::Close) && QuestionOpen()) {
        showMinimized();
        return;
    }
    if (!GoesToTrayOn(WindowLeaving::Close)) {
        // Ending here would drop a set part-way; the next pass would start it again.
        if (ProcessingRuns() && !m_dialogs.confirm("Processing is running. Quit Quillet?", false))
            return;
        EndProgram();
        return;
    }
    m_tray->HideWindowToTray();
    m_tray->SetGoCaption(m_go->text());
}

bool MainWindow::ProcessingRuns() const
{
    const MainList& list = m_session->List();
    for (int row = 0; row < list.Count(); ++row) {
        if (list.Set(row).inProgress)
            return true;
    }
    return m_session->GetController().Busy();
}

void MainWindow::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || m_ended
        || !GoesToTrayOn(WindowLeaving::Minimise))
        return;
    // Hiding inside the state change would leave the window manager's minimise half done.
    QTimer::singleShot(0, this, [this] {
        if (!isMinimized() || m_tray->InTray() || QuestionOpen())
            return;
        m_tray->HideWindowToTray();
        m_tray->SetGoCaption(m_go->text());
    });
}

void MainWindow::OpenOptions()
{
    if (!m_dialogs.options())
        return;
    // The options can be opened from the tray menu while the window is hidden. If the user has
    // just turned the tray setting off, the window has to come back with the icon's removal.
    if (!m_settings.MinSysTray() && m_tray->InTray()) {
        m_tray->HideIcon();
        m_tray->RestoreWindowFromTray();
    }
}

void MainWindow::UpdateTrayGoItem(const std::string& caption)
{
    if (m_tray)
        m_tray->SetGoCaption(QString::fromUtf8(caption));
}

void MainWindow::NoticePasswordInTray(const std::string& prompt)
{
    // A notice is wanted only while the window is hidden. It merely announces the prompt and
    // collects no password, so a failure to show it is just traced.
    if (!m_tray || !m_tray->InTray() || !m_settings.Notify() || !m_passwordNotifier)
        return;
    std::string why;
    if (!m_passwordNotifier->Notify("A password is needed", prompt, why))
        Trace("Notification not shown: " + why);
}

} // namespace quillet::ui
