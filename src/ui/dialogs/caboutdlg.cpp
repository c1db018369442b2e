// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/caboutdlg.h"

#include "app/processutils.h"
#include "ui/dialogs/chyperlink.h"
#include "ui/dialogs/dialogutil.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace quillet::ui {

namespace {

// A free function has no tr(), so the translation context is passed by name. The version stays
// outside the translated text.
QString AboutText()
{
    return QStringLiteral("Quillet v") + FromUtf8(VersionText()) + QStringLiteral("\n\n") +
           QCoreApplication::translate(
               "CAboutDlg",
               "Quillet is free to use and comes with no warranty of any kind. It is provided as it "
               "is; you use it at your own risk, and nobody who made it is liable for any damage or "
               "loss of data that comes from using it. Keep copies of what you cannot lose.");
}

// Needs the dialog for its style, which supplies a desktop icon when the application has set none.
QIcon ProgramIcon(const QWidget* dialog)
{
    QIcon icon = QApplication::windowIcon();
    return icon.isNull() ? dialog->style()->standardIcon(QStyle::SP_DesktopIcon) : icon;
}

} // namespace

CAboutDlg::CAboutDlg(std::function<void()> checkForNewVersion, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CAboutDlg"));
    // The caption is a single space: the text below names the program.
    setWindowTitle(QStringLiteral(" "));
    // Set before NameForAccessibility runs: with a blank caption that would fall back to the
    // object name.
    setAccessibleName(tr("About Quillet"));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setAccessibleName(tr("Quillet icon"));
    // One and a half times the style's large icon, in whole pixels: 32 gives 48.
    const int iconSize = style()->pixelMetric(QStyle::PM_LargeIconSize) * 3 / 2;
    icon->setPixmap(ProgramIcon(this).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* text = new QLabel(AboutText(), this);
    text->setObjectName(QStringLiteral("aboutText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    const QString projectUrl = QStringLiteral(QUILLET_PROJECT_URL);
    m_projectLink = new CHyperLink(projectUrl, projectUrl, this);
    m_projectLink->setObjectName(QStringLiteral("projectLink"));
    // With an empty target the link takes its caption as target and tooltip. A click does not try
    // to open that caption as long as the handler set below is not empty.
    m_versionLink = new CHyperLink(tr("Check for new version"), QString(), this);
    m_versionLink->setObjectName(QStringLiteral("checkForNewVersion"));
    m_versionLink->SetClickHandler(std::move(checkForNewVersion));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    // OK is a child of the button box, so NameForAccessibility, which names direct children only,
    // does not reach it.
    ok->setAccessibleName(WithoutMnemonic(ok->text()));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, 3, 1, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(text, 0, 1);
    layout->addWidget(m_projectLink, 1, 1, Qt::AlignLeft);
    layout->addWidget(m_versionLink, 2, 1, Qt::AlignLeft);
    layout->addWidget(buttons, 3, 0, 1, 2);
    layout->setColumnStretch(1, 1);
    // Extra height goes to the notice, so the links and OK stay together at the bottom.
    layout->setRowStretch(0, 1);
    setMinimumWidth(420);
    ok->setFocus();
    NameForAccessibility(this);
}

} // namespace quillet::ui
