// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/version/newversiondlg.h"

#include "app/processutils.h"
#include "ui/dialogs/dialogutil.h"
#include "ui/dialogs/textwindow.h"
#include "ui/version/versionreport.h"
#include "ui/version/webaccess.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>

namespace quillet::ui {

// Runs one version check at a time in a dialog. showEvent() leads to StartCheck(), which has a new
// CWebAccess fetch the document; its Fetched signal calls Show(), which appends the report and
// ends the busy state. m_running is true and m_web set only between those two.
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
    const TextWindowParts parts = BuildTextWindow(this, QStringLiteral("versionText"), tr("Version information"));
    m_text = parts.text;
    m_close = parts.close;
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
    // A showing that comes while a transfer is under way starts no second one.
    if (m_running)
        return;
    m_running = true;
    m_text->moveCursor(QTextCursor::End);
    setCursor(Qt::WaitCursor);
    // The text's viewport has a cursor of its own, which would hide the dialog's over the text.
    m_text->viewport()->setCursor(Qt::WaitCursor);
    delete m_web;
    m_web = new CWebAccess(m_source.timeout, this);
    // Connected before the fetch begins, so that no early signal is missed.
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
    // This runs from a signal of m_web, so deleting it at once would destroy the sender while it
    // is still emitting.
    m_web->deleteLater();
    m_web = nullptr;
    // Sent last, so that a listener already finds CheckRunning() false and the text complete.
    emit CheckFinished();
}

void RunNewVersionDlg(QWidget* parent)
{
    NewVersionDlg dialog(parent);
    dialog.exec();
}

} // namespace quillet::ui
