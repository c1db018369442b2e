#include "ui/version/newversiondlg.h"

#include "app/processutils.h"
#include "ui/dialogs/dialogutil.h"
#include "ui/version/versionreport.h"
#include "ui/version/webaccess.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSizeGrip>
#include <QVBoxLayout>

namespace quillet::ui {

namespace {

// The designed window is about 303 x 177 dialog units.
constexpr int kDefaultWidth = 455;
constexpr int kDefaultHeight = 290;

} // namespace

NewVersionDlg::Source NewVersionDlg::DefaultSource()
{
    return {VersionDocumentAddress(), FromUtf8(VersionText()), CWebAccess::kDefaultTimeout};
}

NewVersionDlg::NewVersionDlg(QWidget* parent)
    : NewVersionDlg(DefaultSource(), parent)
{
}

NewVersionDlg::NewVersionDlg(Source source, QWidget* parent)
    : QDialog(parent)
    , m_source(std::move(source))
{
    setObjectName(QStringLiteral("NewVersionDlg"));
    setWindowTitle(tr("Check for new version"));
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("versionText"));
    m_text->setAccessibleName(tr("Version information"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_close = new QPushButton(tr("&Close"), this);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setDefault(true);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);

    // The details window's layout: the text above, the button 2 pixels from the bottom-right corner.
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 2, 2);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    layout->addWidget(m_text, 1);
    layout->addLayout(buttonRow);

    if (auto* grip = findChild<QSizeGrip*>()) {
        grip->setObjectName(QStringLiteral("sizeGrip"));
        grip->setAccessibleName(tr("Resize"));
    }
    resize(kDefaultWidth, kDefaultHeight);
    m_close->setFocus();
    NameForAccessibility(this);
}

QString NewVersionDlg::Text() const
{
    return m_text->toPlainText();
}

void NewVersionDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // One check per showing; restoring a minimised window is no new showing.
    if (!event->spontaneous())
        StartCheck();
}

void NewVersionDlg::StartCheck()
{
    if (m_running)
        return;
    m_running = true;
    m_text->moveCursor(QTextCursor::End);
    setCursor(Qt::WaitCursor);
    m_text->viewport()->setCursor(Qt::WaitCursor);
    delete m_web;
    m_web = new CWebAccess(m_source.timeout, this);
    connect(m_web, &CWebAccess::Fetched, this, &NewVersionDlg::Show);
    m_web->FetchDocument(m_source.address);
}

void NewVersionDlg::Show(const QByteArray& body)
{
    const QString report = VersionReport(body, m_source.ownVersion);
    if (!report.isEmpty()) {
        // Appended at the caret, after whatever the window already holds; never read as markup.
        m_text->moveCursor(QTextCursor::End);
        m_text->insertPlainText(report);
    }
    unsetCursor();
    m_text->viewport()->setCursor(Qt::IBeamCursor);
    m_running = false;
    m_web->deleteLater();
    m_web = nullptr;
    emit CheckFinished();
}

void RunNewVersionDlg(QWidget* parent)
{
    NewVersionDlg dialog(parent);
    dialog.exec();
}

} // namespace quillet::ui
