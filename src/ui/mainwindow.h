// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "control/frontend.h"
#include "ui/rowmenu.h"
#include "ui/windowdialogs.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QTreeView;

namespace quillet {
class Notifier;
class Session;
class Integration;
class SettingsStore;
}

namespace quillet::ui {

class MainListModel;
class ProgressDelegate;
class TrayIcon;
enum class TrayCommand;
enum class WindowLeaving;

// The main window: the monitor directory with its history, the list of sets with a progress bar
// per row, the buttons and the status bar. It is the window's front-end of the session; the session
// does the wiring to the controller and the threads.
class MainWindow : public QDialog, public FrontEnd {
    Q_OBJECT
public:
    MainWindow(SettingsStore& settings, std::atomic<bool>& paused, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Tests answer the window's questions themselves.
    void SetDialogs(WindowDialogs dialogs) { m_dialogs = std::move(dialogs); }

    // The first showing: the stored placement, the title, then the session starts (and with it a
    // pass the command line asked for). Runs once.
    void ShowFirstTime();
    // Before the first showing: the monitor directory becomes the folder of `file`, and the first
    // pass, verify-only, takes the set that `file` describes alone.
    void VerifyAtStart(const std::string& file);
    // On the first showing without the go switch: the scheduled question for a new version.
    void RunScheduledVersionCheck() override;

    Session& GetSession() { return *m_session; }
    QTreeView* List() const { return m_list; }
    ProgressDelegate* Delegate() const { return m_delegate; }

    // The rows selected, in list order.
    std::vector<int> SelectedRows() const;
    // The context menu a right click at `row` (-1: no row there) would open, with its greying.
    RowMenu MenuAt(int row) const;
    QMenu* BuildMenu(const RowMenu& menu);

    // The commands, as the buttons, menus and keys call them.
    void Go();
    void Rescan();
    void ShowDetails(int row);
    void OpenContainingFolders();
    void RemoveSelected();
    void RemoveFirstSelected();
    void RemoveDone();
    void DeleteFiles();
    void Browse();
    void ClearHistory();
    void OpenHelp();
    // Close, Escape and the close box: the program ends, or the window goes to the tray.
    void CloseWindow();
    // The program ends, whatever the tray settings say.
    void EndProgram();
    // The options dialog; after OK, a window in the tray whose "MinSysTray" was turned off comes back.
    void OpenOptions();

    // The tray icon and its menu's commands.
    TrayIcon& Tray() { return *m_tray; }
    void RunTrayCommand(TrayCommand command);
    // Where notifications go: the desktop's service first, the tray icon's message when it fails.
    // Each call of a factory makes one notifier; tests give fakes.
    using NotifierFactory = std::function<std::unique_ptr<Notifier>()>;
    void SetNotifiers(const NotifierFactory& desktop, const NotifierFactory& trayMessages);

    // FrontEnd
    void SetGoState(ControllerState state) override;
    void EnableGoButton() override;
    void UpdateTrayGoItem(const std::string& caption) override;
    void SetStatusText(const std::string& text, bool animate) override;
    void ShowMessageBox(const std::string& text, const std::string& caption) override;
    AskAnswer Ask(const AskRequest& request) override;
    std::optional<std::string> AskPassword(const std::string& prompt, int maxLength) override;
    void MonitorBoxChanged() override;
    void ScrollRowIntoView(int row) override;
    void Beep() override;
    void CloseProgram() override;

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildLayout();
    void SetAccessibility();
    void Connect();
    void RestorePlacement();
    void SavePlacementOnce();
    void ContextMenuAt(const QPoint& position);
    void TakeEditText();
    void BuildTray();
    bool GoesToTrayOn(WindowLeaving leaving) const;
    // One of the window's dialogs is open (modal).
    bool QuestionOpen() const;
    // A set is being processed (or a scan is under way).
    bool ProcessingRuns() const;
    // Opens the row menu from the keyboard, at the current row.
    void ContextMenuFromKeyboard();
    // Opens a folder or document; says so when nothing could open it.
    void OpenPath(const std::string& path);
    void NoticePasswordInTray(const std::string& prompt);

    SettingsStore& m_settings;
    WindowDialogs m_dialogs;
    QComboBox* m_monitorDir = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_clearHistory = nullptr;
    QTreeView* m_list = nullptr;
    QPushButton* m_go = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_options = nullptr;
    QPushButton* m_help = nullptr;
    QPushButton* m_about = nullptr;
    QLabel* m_status = nullptr;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Integration> m_integration;
    MainListModel* m_model = nullptr;
    QSortFilterProxyModel* m_sorted = nullptr; // what the view shows: the rows, sorted when asked
    // The list's row of a view index.
    int ListRow(const QModelIndex& index) const;
    ProgressDelegate* m_delegate = nullptr;
    TrayIcon* m_tray = nullptr;
    std::unique_ptr<Notifier> m_passwordNotifier;
    std::string m_startDirectory;
    bool m_shown = false;
    bool m_ended = false;
    bool m_followingBox = false;
};

} // namespace quillet::ui
