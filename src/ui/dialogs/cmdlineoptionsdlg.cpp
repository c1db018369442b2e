// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/cmdlineoptionsdlg.h"

#include "ui/dialogs/dialogutil.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillet::ui {

CmdLineOptionsDlg::CmdLineOptionsDlg(const QString& helpText, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CmdLineOptionsDlg"));
    setWindowTitle(tr("Quillet Command Line Options"));

    auto* text = new QLabel(helpText, this);
    text->setObjectName(QStringLiteral("helpText"));
    // Plain text keeps the line breaks and shows angle brackets as typed. Word wrap stays off, so
    // the longest line sets the width the label asks for.
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    // Named here because OK sits inside the button box, below the direct children that
    // NameForAccessibility visits.
    ok->setAccessibleName(WithoutMnemonic(ok->text()));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text, 1);
    layout->addWidget(buttons);
    ok->setFocus();
    NameForAccessibility(this);
}

} // namespace quillet::ui
