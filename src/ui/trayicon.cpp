// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/trayicon.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>
#include <utility>

// The icons are compiled into this library; a static library's resources need a named start.
static void InitIconResources()
{
    // A local static is initialised once, so later calls skip the registration. The function
    // stands outside the namespace because Q_INIT_RESOURCE does not work inside one.
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace quillet::ui {

namespace {

// Used for both m_frames and the animation, so each index the animation gives has an icon. The
// resource names count from 1: frame 0 is "quillet-busy-1".
constexpr int kFrameCount = 4;

// Each size needs a resource of its own: "quillet" with 32 is read from ":/icons/quillet-32.png".
QIcon IconFrom(const QString& stem, std::initializer_list<int> sizes)
{
    InitIconResources();
    QIcon icon;
    for (const int size : sizes)
        icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(stem).arg(size), QSize(size, size));
    return icon;
}

} // namespace

QIcon ProgramIcon()
{
    return IconFrom(QStringLiteral("quillet"), {16, 32, 48, 64, 128, 256});
}

bool GoesToTray(WindowLeaving leaving, bool minSysTray, bool closeToTray, bool trayAvailable)
{
    if (!trayAvailable || !minSysTray)
        return false;
    // closeToTray matters only for Close, and only with minSysTray, since the check above has
    // already returned without it.
    return leaving == WindowLeaving::Minimise || closeToTray;
}

TrayIcon::TrayIcon(QWidget* window, std::function<void(TrayCommand)> run)
    : QObject(window)
    , m_window(window)
    , m_icon(new QSystemTrayIcon(this))
    , m_program(ProgramIcon())
    , m_animation(kFrameCount)
{
    for (int frame = 1; frame <= kFrameCount; ++frame)
        m_frames.push_back(IconFrom(QStringLiteral("quillet-busy-%1").arg(frame), {32, 64}));
    // Built without a parent, and the tray icon does not take ownership of its context menu, so
    // the destructor has to delete it.
    m_menu = BuildTrayMenu(nullptr, QStringLiteral("&Go"), run);
    m_icon->setObjectName(QStringLiteral("trayIcon"));
    m_icon->setIcon(m_program);
    m_icon->setToolTip(QStringLiteral("Quillet"));
    m_icon->setContextMenu(m_menu);
    // Panels that speak the newer protocol send a click for the default action, older ones a
    // double click.
    connect(m_icon, &QSystemTrayIcon::activated, this, [run](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            run(TrayCommand::Open);
    });
    // Runs only while the window is in the tray. If the tray goes away, there is no icon left to
    // bring the window back.
    m_watch.setInterval(kTrayWatchMs);
    connect(&m_watch, &QTimer::timeout, this, [this] {
        if (m_inTray && !Available())
            RestoreWindowFromTray();
    });
    m_timer.setInterval(kFrameDelayMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_animation.Tick();
        ShowFrame();
    });
}

TrayIcon::~TrayIcon()
{
    // m_icon is a child and is destroyed later, by the QObject base, so it leaves the tray before
    // its menu is deleted.
    m_icon->hide();
    delete m_menu;
}

bool TrayIcon::Available() const
{
    return m_probe ? m_probe() : QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::SetTip(const QString& status)
{
    m_icon->setToolTip(TrayTip(status));
}

QString TrayIcon::Tip() const
{
    return m_icon->toolTip();
}

void TrayIcon::SetGoCaption(const QString& caption)
{
    if (QAction* go = TrayGoItem(m_menu))
        go->setText(caption);
}

void TrayIcon::SetAnimated(bool animated)
{
    if (!animated) {
        m_animation.End();
        m_timer.stop();
    } else if (m_animation.Start()) {
        // Begins a full interval again even if the timer is active. Skipped when Start() refuses,
        // so that repeated calls cannot keep putting off the first tick.
        m_timer.start();
    }
    ShowFrame();
}

void TrayIcon::ShowFrame()
{
    const int frame = m_animation.Shown();
    // kProgramIcon is -1 and has to be sorted out before the cast, which would turn it into a huge
    // index.
    m_icon->setIcon(frame == TrayAnimation::kProgramIcon ? m_program : m_frames[static_cast<std::size_t>(frame)]);
}

bool TrayIcon::Shown() const
{
    return m_icon->isVisible();
}

void TrayIcon::HideWindowToTray()
{
    m_icon->show();
    m_hiddenDialogs.clear();
    // Taken before the window is hidden, because OpenQuestionsOf() passes over dialogs that are
    // not visible.
    for (QWidget* dialog : OpenQuestionsOf(m_window))
        m_hiddenDialogs.emplace_back(dialog);
    m_window->hide();
    m_inTray = true;
    m_watch.start();
}

void TrayIcon::RestoreWindowFromTray()
{
    m_watch.stop();
    m_icon->hide();
    // show() would bring a window that still has this flag back minimised. The other flags stay,
    // so a maximised window returns maximised.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    // The member is emptied before the loop, so nothing that runs during show() can change the
    // list being walked. A pointer is null if its dialog was destroyed in the meantime.
    for (const QPointer<QWidget>& dialog : std::exchange(m_hiddenDialogs, {})) {
        if (dialog)
            dialog->show();
    }
    // A question still waiting comes back in front of the window, where it can be answered; also one
    // that opened while the window was in the tray, which the window manager put behind it. Only the
    // question is activated: the window's own activation waits for its mapping and, coming later,
    // would put it in front of the question.
    const std::vector<QWidget*> questions = OpenQuestionsOf(m_window);
    // Goes from the outermost dialog to the innermost, so that one opened over another ends up
    // above it.
    for (QWidget* question : questions)
        question->raise();
    if (questions.empty())
        m_window->activateWindow();
    else
        questions.back()->activateWindow();
    m_inTray = false;
}

void TrayIcon::HideIcon()
{
    // Takes away the icon only; the window, m_inTray and the watch timer stay as they are.
    m_icon->hide();
}

bool TrayIcon::ShowMessage(const QString& summary, const QString& body)
{
    if (!m_icon->isVisible() || !QSystemTrayIcon::supportsMessages())
        return false;
    m_icon->showMessage(summary, body, m_program);
    return true;
}

std::vector<QWidget*> OpenQuestionsOf(const QWidget* window)
{
    std::vector<std::pair<int, QWidget*>> found;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible() || top->windowModality() == Qt::NonModal || !IsDialogOf(top, window))
            continue;
        int depth = 0;
        // IsDialogOf() has already found `window` among the parents, so the walk ends before a
        // null one. A dialog of the window gets 0, a dialog of that dialog 1.
        for (const QWidget* up = top->parentWidget(); up != window; up = up->parentWidget())
            ++depth;
        found.emplace_back(depth, top);
    }
    // Stable, so dialogs of equal depth keep the order in which Qt listed them.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QWidget*> questions;
    for (const auto& [depth, dialog] : found)
        questions.push_back(dialog);
    return questions;
}

} // namespace quillet::ui
