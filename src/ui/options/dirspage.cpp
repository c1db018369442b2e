// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settingsstore.h"
#include "ui/dialogs/dialogutil.h"
#include "ui/options/pages.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace quillet::ui {

// Edits two directory templates and writes them to the settings on Apply. Each row remembers the
// stored bytes and the text shown for them. While the text equals what was first shown, Value
// returns the stored bytes, since decoding may have replaced invalid UTF-8 that the text could not
// give back; any other text is encoded as UTF-8.
std::string DirsPage::TemplateEdit::Value() const
{
    const QString text = edit->text();
    if (text == shown)
        return stored;
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

DirsPage::DirsPage(SettingsStore& settings, FolderPicker pickFolder, QWidget* parent)
    : OptionsPage(parent)
    , m_settings(settings)
    , m_pickFolder(std::move(pickFolder))
{
    setObjectName(QStringLiteral("DirsPage"));
    setAccessibleName(tr("Directories"));
    auto* layout = new QGridLayout(this);
    const QString legend =
        QStringLiteral("%s - PAR file name,  %d - path off monitored directory,  %m - monitored directory");
    auto* legendLabel = Named(new QLabel(legend, this), "legend", legend);
    legendLabel->setTextFormat(Qt::PlainText);
    legendLabel->setWordWrap(true);
    layout->addWidget(legendLabel, 0, 0, 1, 2);
    AddRow(m_extract, "extractDir", QStringLiteral("Extract Files (blank or %m for monitored directory):"),
           m_settings.ExtractDir());
    AddRow(m_nonRar, "nonRarDir",
           QStringLiteral("Move Verified Non-RAR Files To (blank or %m for monitored directory):"),
           m_settings.NonRarDir());
    layout->setRowStretch(layout->rowCount(), 1);
}

void DirsPage::AddRow(TemplateEdit& row, const char* name, const QString& label, const std::string& value)
{
    auto* layout = static_cast<QGridLayout*>(this->layout());
    const int line = layout->rowCount();
    const QByteArray base(name);
    auto* caption = Named(new QLabel(label, this), (base + "Label").constData(), label);
    caption->setTextFormat(Qt::PlainText);
    row.edit = Named(new QLineEdit(this), name, label);
    caption->setBuddy(row.edit);
    row.stored = value;
    row.shown = FromUtf8(value);
    row.edit->setText(row.shown);
    auto* browse = Named(new QPushButton(QStringLiteral("..."), this), (base + "Browse").constData(),
                         tr("Browse for %1").arg(label));
    browse->setAutoDefault(false);
    browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
    layout->addWidget(caption, line, 0, 1, 2);
    layout->addWidget(row.edit, line + 1, 0);
    layout->addWidget(browse, line + 1, 1);
    // The row is captured by reference, so it must live as long as the page; both callers pass
    // members of it.
    connect(browse, &QPushButton::clicked, this, [this, &row] { Browse(row); });
}

void DirsPage::Browse(TemplateEdit& row)
{
    if (!m_pickFolder)
        return;
    // A chosen folder replaces the whole template, placeholders included; without a choice the
    // text stays.
    if (std::optional<QString> chosen = m_pickFolder(this, WithoutPlaceholders(row.edit->text())))
        row.edit->setText(*chosen);
}

void DirsPage::Apply()
{
    m_settings.SetExtractDir(m_extract.Value());
    m_settings.SetNonRarDir(m_nonRar.Value());
}

} // namespace quillet::ui
