// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/options/integrationpage.h"

#include "app/settingsstore.h"
#include "integration/execline.h"
#include "integration/metrics.h"
#include "ui/dialogs/dialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>

namespace quillet::ui {

namespace {

// Shows the pipeline settings as rows of a grid, checks them on OK and writes the edited ones
// back. The constructor fills each edit from the settings store through AddField, Validate reads
// the same edits and stops at the first bad one with a message, and Apply hands over the fields
// whose modified flag is set. Apply checks nothing itself, so Validate has to succeed first. Text
// passes between QString and std::string as UTF-8 bytes.
std::string ToUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Bytes that are not valid UTF-8 become replacement characters here, so the shown text cannot
// always be turned back into the stored value.
QString FromBytes(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

IntegrationPage::IntegrationPage(SettingsStore& settings, QWidget* parent)
    : OptionsPage(parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("IntegrationPage"));
    setAccessibleName(tr("Integration"));
    // Must be installed before the first AddField, which gets the grid back through layout().
    auto* layout = new QGridLayout(this);
    m_setCommand = AddField("onSetDoneCommand", tr("Run when a set is done:"), settings.OnSetDoneCommand(),
                            tr("%s set file, %p its folder, %d below the monitor folder, %m monitor folder, "
                               "%r status, %x extraction folder, %% a percent sign. No shell is used."));
    m_timeout = AddField("onSetDoneTimeoutSeconds", tr("Time limit (seconds):"), settings.OnSetDoneTimeoutSeconds(),
                         {});
    m_passCommand = AddField("onPassDoneCommand", tr("Run when a pass is done:"), settings.OnPassDoneCommand(),
                             tr("%c sets that need you, %m monitor folder."));
    m_urls = AddField("webhookUrls", tr("Webhook addresses:"), settings.WebhookUrls(),
                      tr("http:// or https:// addresses separated by spaces."));
    m_header = AddField("webhookHeader", tr("Webhook header:"), settings.WebhookHeader(),
                        tr("Sent with every webhook, for example Authorization: Bearer ..."));
    m_header->setEchoMode(QLineEdit::Password);
    m_showHeader = Named(new QCheckBox(tr("Show"), this), "showWebhookHeader", tr("Show the webhook header"));
    connect(m_showHeader, &QCheckBox::toggled, m_header, [this](bool show) {
        m_header->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    });
    // Each field takes two rows, an edit and its hint. After the header, the fifth field, m_rows
    // is 10, so this lands in row 8 beside the edit. It has to come before the next AddField.
    layout->addWidget(m_showHeader, m_rows - 2, 2);
    m_metrics = AddField("metricsAddress", tr("Metrics address:"), settings.MetricsAddress(),
                         tr("Serves GET /metrics there, for example 127.0.0.1:9595; empty is off. "
                            "Read at start."));
    layout->setColumnStretch(1, 1);
    // m_rows is now the row below the last hint; stretching it keeps the fields together at the
    // top.
    layout->setRowStretch(m_rows, 1);
}

QLineEdit* IntegrationPage::AddField(const char* objectName, const QString& label, const std::string& value,
                                     const QString& hint)
{
    auto* layout = static_cast<QGridLayout*>(this->layout());
    auto* edit = Named(new QLineEdit(FromBytes(value), this), objectName, label);
    // Apply takes this flag to mean that the user typed here, so it must be off once the stored
    // text is in place.
    edit->setModified(false);
    const std::string name = objectName;
    auto* caption = Named(new QLabel(label, this), (name + "Label").c_str(), label);
    caption->setBuddy(edit);
    layout->addWidget(caption, m_rows, 0);
    layout->addWidget(edit, m_rows, 1);
    ++m_rows;
    // The note is added even when the hint is empty, which keeps every field at two rows; the
    // label then stands in as its accessible name.
    auto* note = Named(new QLabel(hint, this), (name + "Hint").c_str(), hint.isEmpty() ? label : hint);
    note->setWordWrap(true);
    note->setEnabled(false);
    layout->addWidget(note, m_rows, 1);
    ++m_rows;
    return edit;
}

bool IntegrationPage::Validate()
{
    std::string why;
    for (QLineEdit* edit : {m_setCommand, m_passCommand}) {
        const std::string line = ToUtf8(edit->text());
        // An empty command is accepted. The split is done only as a test, and why supplies the
        // reason for the message.
        if (!line.empty() && !SplitExecLine(line, why)) {
            RunMessageBox(this, ToUtf8(edit->accessibleName()) + " " + why, "Error");
            return false;
        }
    }
    const std::string timeout = ToUtf8(m_timeout->text());
    // The order matters: std::stol throws on text without digits and on overflow, so emptiness,
    // digits and length are tested first. "0060" passes as 60, "000" fails as 0, and seven digits
    // fail on length.
    if (timeout.empty() || timeout.find_first_not_of("0123456789") != std::string::npos || timeout.size() > 6
        || std::stol(timeout) < 1) {
        RunMessageBox(this, "The time limit must be a number of seconds from 1 to 999999", "Error");
        return false;
    }
    // Empty parts are skipped, so an empty field passes and doubled spaces do no harm.
    for (const QString& url : m_urls->text().split(u' ', Qt::SkipEmptyParts)) {
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid() || (parsed.scheme() != "http" && parsed.scheme() != "https") || parsed.host().isEmpty()) {
            // A user name or password inside the address is kept out of the message.
            RunMessageBox(this, ToUtf8(parsed.toString(QUrl::RemoveUserInfo)) + " is not an http:// or https:// address",
                          "Error");
            return false;
        }
    }
    // The header's value is never put in a message.
    const QString header = m_header->text().trimmed();
    // "X-Token: abc" passes, and so does "X-Token:" with no value; "abc" has no colon and ": abc"
    // has no name, so both fail. An empty field is accepted.
    if (!header.isEmpty() && (!header.contains(u':') || header.section(u':', 0, 0).trimmed().isEmpty())) {
        RunMessageBox(this, "The webhook header must be of the form \"Name: value\"", "Error");
        return false;
    }
    const std::string metrics = ToUtf8(m_metrics->text().trimmed());
    std::string host;
    std::uint16_t port = 0;
    if (!metrics.empty() && !ParseListenAddress(metrics, host, port, why)) {
        RunMessageBox(this, "Metrics address: " + why, "Error");
        return false;
    }
    return true;
}

void IntegrationPage::Apply()
{
    const auto write = [](QLineEdit* edit, auto setter) {
        if (edit->isModified())
            setter(ToUtf8(edit->text()));
    };
    write(m_setCommand, [this](const std::string& v) { m_settings.SetOnSetDoneCommand(v); });
    write(m_timeout, [this](const std::string& v) { m_settings.SetOnSetDoneTimeoutSeconds(v); });
    write(m_passCommand, [this](const std::string& v) { m_settings.SetOnPassDoneCommand(v); });
    write(m_urls, [this](const std::string& v) { m_settings.SetWebhookUrls(v); });
    write(m_header, [this](const std::string& v) { m_settings.SetWebhookHeader(v); });
    write(m_metrics, [this](const std::string& v) { m_settings.SetMetricsAddress(v); });
}

} // namespace quillet::ui
