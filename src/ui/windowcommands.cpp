// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's commands: buttons, the list's context menus and keys, the monitor-directory box.
#include "ui/mainwindow.h"

#include "app/settingsstore.h"
#include "control/session.h"
#include "platform/paths.h"
#include "ui/dialogs/dialogs.h"
#include "ui/helpdocument.h"
#include "ui/listmodel.h"
#include "ui/version/newversiondlg.h"
#include "ui/version/versionschedule.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>

#include <algorithm>

namespace quillet::ui {

namespace {

// The first dropped item that is a local path, as bytes.
std::optional<std::string> FirstDroppedPath(const QMimeData* data)
{
    // Only the first URL is tested: a web link followed by a local folder gives nothing.
    if (!data || !data->hasUrls() || data->urls().isEmpty() || !data->urls().first().isLocalFile())
        return std::nullopt;
    return QFile::encodeName(data->urls().first().toLocalFile()).toStdString();
}

} // namespace

// Needs the widgets to exist and must run once, since a second call would make each click run its
// command twice.
void MainWindow::Connect()
{
    connect(m_go, &QPushButton::clicked, this, &MainWindow::Go);
    connect(m_close, &QPushButton::clicked, this, &MainWindow::CloseWindow);
    connect(m_help, &QPushButton::clicked, this, &MainWindow::OpenHelp);
    connect(m_options, &QPushButton::clicked, this, &MainWindow::OpenOptions);
    connect(m_about, &QPushButton::clicked, this, [this] {
        // The version window opens on top of the about box.
        ui::RunAboutDlg(this, [] { RunNewVersionDlg(QApplication::activeModalWidget()); });
    });
    connect(m_browse, &QPushButton::clicked, this, &MainWindow::Browse);
    connect(m_clearHistory, &QPushButton::clicked, this, &MainWindow::ClearHistory);
    // Typing, dropping a folder and Browse all change the edit text, so all of them reach
    // TakeEditText through this one signal.
    connect(m_monitorDir, &QComboBox::editTextChanged, this, [this] { TakeEditText(); });
    connect(m_list, &QWidget::customContextMenuRequested, this, &MainWindow::ContextMenuAt);
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        const int row = ListRow(index);
        const int status = m_session->List().Set(row).status;
        if (status == StatusVerified || status == StatusFinished)
            ShowDetails(row);
    });
    m_list->installEventFilter(this);
    // Key presses are handled at the line edit inside the combo box and drags at the combo box
    // itself, so both need the filter.
    m_monitorDir->installEventFilter(this);
    m_monitorDir->lineEdit()->installEventFilter(this);
}

void MainWindow::RunScheduledVersionCheck()
{
    const QDate today = QDate::currentDate();
    // The ui:: prefix reaches the free function; a plain call would find this member, which takes
    // no arguments.
    ui::RunScheduledVersionCheck(m_settings, {today.year(), today.month(), today.day()}, m_dialogs.ask,
                                 [this] { RunNewVersionDlg(this); });
}

// Returning true swallows the event, so the watched widget never sees it. What is not handled here
// goes on to QDialog and then to the widget.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The modifiers must match exactly, so Shift+Delete or Ctrl+Delete is left to the list.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            RemoveFirstSelected();
            return true;
        }
        if (key->key() == Qt::Key_A && key->modifiers() == Qt::ControlModifier) {
            m_list->selectAll();
            return true;
        }
        if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
            ContextMenuFromKeyboard();
            return true;
        }
        // Enter on a row is its details, as a double click is; Go has its own button and key.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            const QModelIndex current = m_list->currentIndex();
            if (current.isValid()) {
                const int row = ListRow(current);
                const int status = m_session->List().Set(row).status;
                if (status == StatusVerified || status == StatusFinished)
                    ShowDetails(row);
                // The key is swallowed even when the row has no details to show; otherwise it
                // could travel up to the dialog and press its default button. Without a current
                // row it does pass on.
                return true;
            }
        }
    }
    // Alt with a letter that is no shortcut must not type the letter into the directory.
    if (watched == m_monitorDir->lineEdit() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Shift is masked out so that Alt+Shift+X counts as Alt+X. Ctrl+Alt still differs from
        // plain Alt and passes through, as does a key without text, such as Alt alone.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        if (mods == Qt::AltModifier && !key->text().isEmpty()) {
            QApplication::beep();
            return true;
        }
    }
    if (watched == m_monitorDir && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
        // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so one cast serves the
        // two types.
        auto* drag = static_cast<QDropEvent*>(event);
        if (FirstDroppedPath(drag->mimeData())) {
            drag->acceptProposedAction();
            return true;
        }
    }
    if (watched == m_monitorDir && event->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        if (const auto path = FirstDroppedPath(drop->mimeData())) {
            // Changing the text emits editTextChanged, so the dropped path is taken over just like
            // a typed one.
            m_monitorDir->setEditText(QString::fromUtf8(*path));
            drop->acceptProposedAction();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The selection model gives no promise of list order. Sorting makes front() the topmost selected
// row, which Rescan, RemoveFirstSelected and the Details item rely on.
std::vector<int> MainWindow::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
        rows.push_back(ListRow(index));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A negative row means that the click or key hit no row; the selection is passed along in either
// case.
RowMenu MainWindow::MenuAt(int row) const
{
    return MenuForClick(m_session->List(), row >= 0, SelectedRows());
}

// The menu is shown with popup(), which returns at once, so it lives on the heap and deletes
// itself on closing. Kind::None yields an empty menu, which is why both callers return before
// building one.
QMenu* MainWindow::BuildMenu(const RowMenu& state)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("listMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto item = [&](const char* text, const char* name, bool enabled, void (MainWindow::*command)()) {
        QAction* action = menu->addAction(QString::fromUtf8(text), this, command);
        action->setObjectName(QString::fromUtf8(name));
        action->setEnabled(enabled);
    };
    // Captures only this, because it runs after BuildMenu has returned. It reads the selection
    // when the item is chosen, not when the menu is built.
    const auto details = [this] {
        const auto rows = SelectedRows();
        if (!rows.empty())
            ShowDetails(rows.front());
    };
    switch (state.kind) {
    case RowMenu::Kind::None:
        break;
    case RowMenu::Kind::Background:
        item("Remove Do&ne", "removeDoneAction", true, &MainWindow::RemoveDone);
        break;
    case RowMenu::Kind::Single: {
        item("&Open Containing Folder", "openFolderAction", true, &MainWindow::OpenContainingFolders);
        menu->addSeparator();
        QAction* action = menu->addAction(QStringLiteral("&Details"), this, details);
        action->setObjectName(QStringLiteral("detailsAction"));
        action->setEnabled(state.details);
        item("Re&scan", "rescanAction", state.rescan, &MainWindow::Rescan);
        menu->addSeparator();
        item("Delete &Files", "deleteFilesAction", state.deleteFiles, &MainWindow::DeleteFiles);
        item("&Remove", "removeAction", state.remove, &MainWindow::RemoveSelected);
        item("Remove Do&ne", "removeDoneAction", true, &MainWindow::RemoveDone);
        break;
    }
    // Details and Rescan are left out here, as both work on the first selected row alone.
    case RowMenu::Kind::Multiple:
        item("&Open Containing Folder", "openFolderAction", true, &MainWindow::OpenContainingFolders);
        menu->addSeparator();
        item("Delete &Files", "deleteFilesAction", state.deleteFiles, &MainWindow::DeleteFiles);
        menu->addSeparator();
        item("&Remove", "removeAction", state.remove, &MainWindow::RemoveSelected);
        item("Remove Do&ne", "removeDoneAction", true, &MainWindow::RemoveDone);
        break;
    }
    return menu;
}

void MainWindow::ContextMenuAt(const QPoint& position)
{
    const QModelIndex hit = m_list->indexAt(position);
    const RowMenu state = MenuAt(ListRow(hit));
    if (state.kind == RowMenu::Kind::None)
        return;
    // The position is relative to the viewport, not to the whole list widget with its header, so
    // the viewport has to map it.
    BuildMenu(state)->popup(m_list->viewport()->mapToGlobal(position));
}

void MainWindow::ContextMenuFromKeyboard()
{
    QModelIndex current = m_list->currentIndex();
    // The current row can be unselected, for example after Ctrl with an arrow key. The menu's
    // commands act on the selection, so the row is selected first; otherwise they would hit other
    // rows.
    if (current.isValid() && !m_list->selectionModel()->isRowSelected(current.row(), QModelIndex()))
        m_list->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const RowMenu state = MenuAt(ListRow(current));
    if (state.kind == RowMenu::Kind::None)
        return;
    const QRect rect = current.isValid() ? m_list->visualRect(current) : QRect();
    // The menu opens at the row's lower edge, 20 pixels in: a row with left 0 and bottom 39 gives
    // (20, 39). Without a current row it opens near the viewport's corner.
    const QPoint at = current.isValid() ? QPoint(rect.left() + 20, rect.bottom()) : QPoint(10, 10);
    BuildMenu(state)->popup(m_list->viewport()->mapToGlobal(at));
}

// Splits the file into directory and name, and limits the controller to that one set. With '/' as
// separator and /home/u as current directory, "sets/a.x" becomes directory "/home/u/sets/" and
// name "a.x", and the box shows "/home/u/sets". RunWindow calls this before the window is first
// shown.
void MainWindow::VerifyAtStart(const std::string& file)
{
    std::string path = file;
    // The empty test comes first because front() on an empty string is undefined.
    if (path.empty() || path.front() != kPathSeparator)
        path = WithTrailingSeparator(CurrentDirectory()) + path;
    const auto slash = path.rfind(kPathSeparator);
    const std::string directory = path.substr(0, slash + 1);
    Controller& controller = m_session->GetController();
    controller.SetAlwaysVerifyOnly(true);
    controller.SetOnlySet(directory, path.substr(slash + 1));
    // A file directly under the root has the directory "/", which stays whole, as cutting its
    // separator would leave nothing.
    m_session->MonitorBox().SetText(directory.size() > 1 ? directory.substr(0, directory.size() - 1) : directory);
    m_settings.SetGoOnLoad();
}

void MainWindow::Go()
{
    // The box's text is taken first, so that OnGo starts after the latest edit has been handed
    // over.
    TakeEditText();
    m_session->GetController().OnGo();
}

void MainWindow::Rescan()
{
    const auto rows = SelectedRows();
    if (!rows.empty())
        m_session->GetController().OnRescan(rows.front());
}

void MainWindow::ShowDetails(int row)
{
    MainList& list = m_session->List();
    // The row comes from outside the list, so it is checked against the current count before use;
    // a row out of range shows nothing.
    if (row < 0 || row >= list.Count())
        return;
    m_dialogs.details(list.Key(row), list.Set(row).details);
}

void MainWindow::OpenContainingFolders()
{
    MainList& list = m_session->List();
    // A folder that cannot be opened is reported by OpenPath, and the loop goes on with the next
    // row.
    for (const int row : SelectedRows())
        OpenPath(list.Set(row).directory);
}

void MainWindow::RemoveSelected()
{
    const auto selected = SelectedRows();
    if (selected.empty())
        return;
    if (!m_dialogs.confirm(std::string("Are you sure you want to remove ")
                               + (selected.size() > 1 ? "these items?" : "this file item?"),
                           true))
        return;
    // RemovableRows is asked after the user's answer, so it judges the rows by their state at that
    // moment and not by the one when the question appeared.
    for (const int row : RemovableRows(m_session->List(), selected))
        m_session->List().Remove(row);
}

// The Delete key's command: unlike RemoveSelected it takes only the topmost selected row, and it
// ignores a row in progress without asking.
void MainWindow::RemoveFirstSelected()
{
    const auto selected = SelectedRows();
    if (selected.empty() || m_session->List().Set(selected.front()).inProgress)
        return;
    if (m_dialogs.confirm("Are you sure you want to remove this item?", true))
        m_session->List().Remove(selected.front());
}

void MainWindow::RemoveDone()
{
    if (!m_dialogs.confirm("Are you sure you want to remove all done items?", true))
        return;
    // The rows come from the list's state and not from the selection. They are collected once,
    // before the first removal.
    for (const int row : DoneRows(m_session->List()))
        m_session->List().Remove(row);
}

void MainWindow::DeleteFiles()
{
    const auto selected = SelectedRows();
    if (selected.empty())
        return;
    if (!m_dialogs.confirm(std::string("Are you sure you want to delete all files in ")
                               + (selected.size() > 1 ? "these file sets?" : "this file set?"),
                           true))
        return;
    // Each selected row goes to the controller; no filter such as RemovableRows is applied here.
    for (const int row : selected)
        m_session->GetController().DeleteFilesOfRow(row);
}

void MainWindow::Browse()
{
    // A cancelled picker returns nothing and leaves the text alone; a chosen folder reaches
    // TakeEditText through the text change.
    if (const auto folder = m_dialogs.pickFolder(m_monitorDir->currentText().toStdString()))
        m_monitorDir->setEditText(QString::fromUtf8(*folder));
}

void MainWindow::ClearHistory()
{
    // Passing false drops the Cancel button and, in the standard dialog, makes No the default,
    // while the remove and delete questions default to Yes.
    if (!m_dialogs.confirm("Are you sure you want to remove all items from the Monitor Directory history?", false))
        return;
    m_settings.ClearHistory();
    m_session->MonitorBox().Clear();
}

void MainWindow::OpenHelp()
{
    const std::string page = FindHelpDocument(m_startDirectory, QCoreApplication::applicationDirPath().toStdString());
    // When no page is found, the first candidate is tried anyway, so that the failure message can
    // name a path. This needs HelpDocumentCandidates to return at least one entry.
    OpenPath(page.empty() ? HelpDocumentCandidates(m_startDirectory, {}).front() : page);
}

// Shared by the help and folder commands, so a failed open gives the same message in both.
void MainWindow::OpenPath(const std::string& path)
{
    if (!m_dialogs.open(path))
        m_dialogs.message("Could not open " + EscapeForDisplay(path) +
                              ": no program to open it was found, or it does not exist.",
                          "Quillet");
}

} // namespace quillet::ui
