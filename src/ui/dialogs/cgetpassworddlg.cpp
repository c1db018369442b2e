// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/cgetpassworddlg.h"

#include "ui/dialogs/dialogutil.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillet::ui {

CGetPasswordDlg::CGetPasswordDlg(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CGetPasswordDlg"));
    setWindowTitle(tr("Enter Password"));

    m_prompt = new QLabel(tr("Enter Password:"), this);
    m_prompt->setObjectName(QStringLiteral("prompt"));
    m_prompt->setTextFormat(Qt::PlainText);
    m_prompt->setWordWrap(true);
    m_prompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Three lines are reserved, so a short prompt does not shrink the window: a spacing of 16
    // pixels gives 48.
    m_prompt->setMinimumHeight(3 * m_prompt->fontMetrics().lineSpacing());

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("password"));
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setAccessibleName(tr("Password"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    // QDialog::accept is virtual, so this connection reaches the override below that stores the
    // password.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_prompt, 1);
    layout->addWidget(m_edit);
    layout->addWidget(buttons);
    setMinimumWidth(420);

    m_edit->setFocus();
    NameForAccessibility(this);
    // These buttons belong to the button box and are not direct children of the dialog, so the
    // call above has not named them.
    for (QAbstractButton* button : buttons->buttons())
        button->setAccessibleName(WithoutMnemonic(button->text()));
}

void CGetPasswordDlg::SetPromptText(const QString& prompt)
{
    m_prompt->setText(prompt);
    m_prompt->setAccessibleName(prompt);
}

void CGetPasswordDlg::SetMaxPasswordLength(int length)
{
    // QLineEdit cuts text that is already longer than a new limit, so the limit belongs before any
    // input.
    if (length > 0)
        m_edit->setMaxLength(length);
}

void CGetPasswordDlg::accept()
{
    m_entered = m_edit->text();
    QDialog::accept();
}

} // namespace quillet::ui
