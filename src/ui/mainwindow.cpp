// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/mainwindow.h"

#include "app/processutils.h"
#include "app/settingsstore.h"
#include "control/session.h"
#include "integration/integration.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "ui/listmodel.h"
#include "ui/progressdelegate.h"
#include "ui/trayicon.h"
#include "ui/windowplacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace quillet::ui {

namespace {

// Connects the user with the session: calls from the session set captions, status, questions and
// the directory box, while placement and shutdown are handled here. The view shows a sorting proxy
// over MainListModel, so view rows and list rows can differ and must be mapped between the two.
// Construction builds the widgets before the session, ShowFirstTime restores the placement and
// starts the session, and EndProgram saves the placement, stops the session and leaves the event
// loop. Texts from the session are decoded from UTF-8 for display.
QString Text(const std::string& text)
{
    return QString::fromUtf8(text);
}

// Buttons in a QDialog are auto-default unless told otherwise, and a focused one would then take
// Enter; switched off, Enter stays with the button set as default, Go. The accessible name is
// passed separately because captions carry mnemonic marks or are just "...".
QPushButton* Button(const char* text, const char* name, const char* accessible, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setAccessibleName(QString::fromUtf8(accessible));
    button->setAutoDefault(false);
    return button;
}

} // namespace

MainWindow::MainWindow(SettingsStore& settings, std::atomic<bool>& paused, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_dialogs(StandardDialogs(this, settings))
    , m_startDirectory(CurrentDirectory())
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    BuildControls();
    // The session gets this window as its front end, so the controls must exist by now. m_session
    // is still null while the session is being constructed, and MonitorBoxChanged ignores calls
    // until it is set; that is why the constructor calls it once more further down.
    m_session = std::make_unique<Session>(settings, paused, *this);
    m_integration = std::make_unique<Integration>(settings, m_session->List());
    m_session->AddObserver(m_integration.get());
    m_model = new MainListModel(m_session->List(), this);
    // Rows keep the order they were found in until a column's header is clicked (a third click
    // gives that order back); the controller's rows are never reordered.
    m_sorted = new QSortFilterProxyModel(this);
    m_sorted->setSourceModel(m_model);
    m_sorted->setSortRole(MainListModel::SortRole);
    m_list->setModel(m_sorted);
    // Section -1 means no sorted column. It has to be set before sorting is enabled, because
    // enabling sorts at once by the current indicator.
    m_list->header()->setSortIndicator(-1, Qt::AscendingOrder);
    m_list->header()->setSortIndicatorClearable(true);
    m_list->setSortingEnabled(true);
    m_delegate = new ProgressDelegate(MainListModel::ProgressColumn, this);
    m_list->setItemDelegate(m_delegate);
    BuildLayout();
    SetAccessibility();
    Connect();
    BuildTray();
    MonitorBoxChanged();
    SetStatusText("Press Go to Process", false);
    resize(640, 340);
    // The columns share the list's width as designed: a half, three tenths and a fifth.
    const int width = m_list->viewport()->width() > 100 ? m_list->viewport()->width() : 620;
    // With the fallback width of 620 the columns get 308, 184 and 119 pixels, 611 together; the
    // small deductions keep the sum below the list's width.
    m_list->setColumnWidth(0, width / 2 - 2);
    m_list->setColumnWidth(1, width * 3 / 10 - 2);
    m_list->setColumnWidth(2, width / 5 - 5);
}

// Turns a row of the sorted view into the row of the main list, which is what the session counts
// in; -1 stands for no row.
int MainWindow::ListRow(const QModelIndex& index) const
{
    return index.isValid() ? m_sorted->mapToSource(index).row() : -1;
}

MainWindow::~MainWindow()
{
    m_session->Stop();
    // Members are destroyed in reverse order of declaration, so the integration goes before the
    // session and must be taken off its observers first.
    m_session->RemoveObserver(m_integration.get());
    // Taken apart from the outside in: the view lets go of the proxy, then the proxy goes before
    // the model it reads from. Left to Qt, these children would be deleted only after the members,
    // when the session's list no longer exists.
    m_list->setModel(nullptr);
    delete m_sorted;
    delete m_model; // stops observing the list before the session goes
    m_model = nullptr;
}

void MainWindow::BuildControls()
{
    m_monitorDir = new QComboBox(this);
    m_monitorDir->setEditable(true);
    // Qt must not add typed text to the drop-down by itself; the entries come from the session's
    // box in MonitorBoxChanged.
    m_monitorDir->setInsertPolicy(QComboBox::NoInsert);
    m_monitorDir->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_monitorDir->setMinimumContentsLength(30);
    m_monitorDir->setAcceptDrops(true);
    m_monitorDir->lineEdit()->setAcceptDrops(false); // the box takes the drop, not the edit field
    m_browse = Button("...", "browseButton", "Browse for the monitor directory", this);
    m_clearHistory = Button("Clear &History", "clearHistoryButton", "Clear History", this);

    m_list = new QTreeView(this);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionsMovable(false);
    QPalette palette = m_list->palette();
    // Both colours are fixed as a pair; with only the background set, a dark theme could put light
    // text on white.
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    m_list->setPalette(palette);

    m_go = Button("&Go", "goButton", "Go", this);
    m_go->setDefault(true);
    m_close = Button("C&lose", "closeButton", "Close", this);
    m_options = Button("&Options", "optionsButton", "Options", this);
    m_help = Button("H&elp", "helpButton", "Help", this);
    m_about = Button("&About", "aboutButton", "About", this);

    m_status = new QLabel(this);
}

void MainWindow::BuildLayout()
{
    auto* label = new QLabel(QStringLiteral("&Monitor Directory:"), this);
    label->setObjectName(QStringLiteral("monitorDirLabel"));
    label->setBuddy(m_monitorDir);

    auto* top = new QHBoxLayout;
    top->addWidget(label);
    top->addWidget(m_monitorDir, 1);
    top->addWidget(m_browse);
    top->addWidget(m_clearHistory);
    m_browse->setFixedWidth(m_browse->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {m_go, m_close})
        buttons->addWidget(button);
    buttons->addStretch(1);
    for (QPushButton* button : {m_options, m_help, m_about})
        buttons->addWidget(button);

    auto* statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setSizeGripEnabled(false);
    statusBar->addWidget(m_status, 1);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(5, 7, 5, 3);
    content->addLayout(top);
    content->addWidget(m_list, 1);
    content->addLayout(buttons);

    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->setSpacing(0);
    whole->addLayout(content, 1);
    whole->addWidget(statusBar);
}

void MainWindow::SetAccessibility()
{
    m_monitorDir->setObjectName(QStringLiteral("monitorDirBox"));
    m_monitorDir->setAccessibleName(QStringLiteral("Monitor Directory"));
    m_list->setObjectName(QStringLiteral("setList"));
    m_list->setAccessibleName(QStringLiteral("Sets"));
    m_status->setObjectName(QStringLiteral("statusText"));
    m_status->setAccessibleName(QStringLiteral("Status"));
    setAccessibleName(QStringLiteral("Quillet"));
    // Each call links one widget to the next, so the nine widgets take eight calls, made in the
    // order of the array.
    QWidget* order[] = {m_monitorDir, m_browse, m_clearHistory, m_list, m_go, m_close, m_options, m_help, m_about};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void MainWindow::ShowFirstTime()
{
    if (m_shown)
        return;
    // Also tells SavePlacementOnce that there is a real placement to save; a window that was never
    // shown must not overwrite the stored one.
    m_shown = true;
    RestorePlacement();
    setWindowTitle(Text("Quillet v" + VersionText()));
    // Maximising comes after RestorePlacement, so the stored size is the one the window returns to
    // when it is restored.
    if (m_settings.ReadNumber("MainMax") == 1u)
        showMaximized();
    else
        show();
    m_integration->StartMetrics();
    m_session->Start(false);
}

void MainWindow::RestorePlacement()
{
    std::vector<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back(screen->availableGeometry());
    if (screens.empty())
        screens.push_back(QRect(0, 0, 1024, 768));
    const StoredPlacement stored = ReadPlacement(m_settings, screens, MainListModel::ColumnCount);
    if (stored.size) {
        // The size is the inner one and the place the frame's corner: what resize() and move()
        // take, whatever frame the window manager adds.
        resize(*stored.size);
        // With only one coordinate stored, the other stays as it is: a stored left of 40 without a
        // top moves the window to 40 and its current y.
        if (stored.left && stored.top)
            move(*stored.left, *stored.top);
        else if (stored.left || stored.top)
            move(stored.left.value_or(pos().x()), stored.top.value_or(pos().y()));
    }
    // Each width is optional by itself, and widths are restored even when no window size was
    // stored.
    for (int column = 0; column < static_cast<int>(stored.columnWidths.size()); ++column) {
        if (stored.columnWidths[column])
            m_list->setColumnWidth(column, *stored.columnWidths[column]);
    }
}

void MainWindow::SavePlacementOnce()
{
    if (!m_shown)
        return;
    ClosingWindow closing;
    closing.maximised = isMaximized();
    closing.minimised = isMinimized();
    // The frame's corner is combined with the inner size on purpose, matching what
    // RestorePlacement passes to move() and resize(). With the frame's own size the window would
    // grow by its borders at each start.
    closing.frame = QRect(frameGeometry().topLeft(), size());
    for (int column = 0; column < MainListModel::ColumnCount; ++column)
        closing.columnWidths.push_back(m_list->columnWidth(column));
    SavePlacement(m_settings, closing);
}

void MainWindow::EndProgram()
{
    if (m_ended)
        return;
    // Set before the work below, so a second call arriving meanwhile returns at once; closeEvent
    // reads it too. The session is stopped here and once more in the destructor, so Stop must bear
    // being called twice.
    m_ended = true;
    SavePlacementOnce();
    m_session->Stop();
    m_tray->HideIcon();
    hide();
    QCoreApplication::exit(0);
}

// QDialog calls this for Escape and would merely hide the window; going through CloseWindow gives
// Escape the same outcome as the close box.
void MainWindow::reject()
{
    CloseWindow();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    CloseWindow();
    // Accepted only when the program has really ended; otherwise the event is ignored and Qt does
    // not close the window itself.
    event->setAccepted(m_ended);
}

// ---- FrontEnd ------------------------------------------------------------------------------

void MainWindow::SetGoState(ControllerState state)
{
    m_go->setText(QString::fromUtf8(GoCaption(state)));
}

void MainWindow::EnableGoButton()
{
    m_go->setEnabled(true);
}

void MainWindow::SetStatusText(const std::string& text, bool animate)
{
    m_status->setText(Text(text));
    // The tray icon may not exist yet, in which case only the label takes the text.
    if (m_tray) {
        m_tray->SetTip(Text(text));
        m_tray->SetAnimated(animate);
    }
}

void MainWindow::ShowMessageBox(const std::string& text, const std::string& caption)
{
    m_dialogs.message(text, caption);
}

AskAnswer MainWindow::Ask(const AskRequest& request)
{
    return m_dialogs.ask(request);
}

std::optional<std::string> MainWindow::AskPassword(const std::string& prompt, int maxLength)
{
    // The notice goes out first, because the dialog call returns only when the question has been
    // answered.
    NoticePasswordInTray(prompt);
    return m_dialogs.password(prompt, maxLength);
}

void MainWindow::MonitorBoxChanged()
{
    // Skipped before the session exists and while TakeEditText is passing on the user's own
    // typing.
    if (!m_session || m_followingBox)
        return;
    const MonitorDirBox& box = m_session->MonitorBox();
    QStringList entries;
    for (const std::string& entry : box.Entries())
        entries << Text(entry);
    QStringList shown;
    for (int i = 0; i < m_monitorDir->count(); ++i)
        shown << m_monitorDir->itemText(i);
    const QString text = Text(box.Text());
    // The entries are refilled only when they differ, to leave the box undisturbed. Refilling can
    // change the edit text, so the text is compared afterwards, and it too is set only when
    // different, which keeps the cursor in place while nothing changed.
    if (shown != entries) {
        m_monitorDir->clear();
        m_monitorDir->addItems(entries);
    }
    if (m_monitorDir->currentText() != text)
        m_monitorDir->setEditText(text);
}

void MainWindow::TakeEditText()
{
    // The flag keeps MonitorBoxChanged from writing back into the edit field if SetText reports
    // the change during this call. The text is handed over as UTF-8.
    m_followingBox = true;
    m_session->MonitorBox().SetText(m_monitorDir->currentText().toStdString());
    m_followingBox = false;
}

void MainWindow::ScrollRowIntoView(int row)
{
    // The row counts in the main list, so it goes through the proxy to find where the sorted view
    // shows it.
    m_list->scrollTo(m_sorted->mapFromSource(m_model->index(row, 0)));
}

void MainWindow::Beep()
{
    QApplication::beep();
}

void MainWindow::CloseProgram()
{
    EndProgram();
}

} // namespace quillet::ui
