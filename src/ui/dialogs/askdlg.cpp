// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/askdlg.h"

#include "ui/dialogs/dialogutil.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillet::ui {

namespace {

QPushButton* AnswerButton(const char* objectName, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    // A dialog would otherwise make the focused button the default one.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

AskDlg::AskDlg(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("AskDlg"));
    m_question = new QLabel(this);
    m_question->setObjectName(QStringLiteral("question"));
    m_question->setTextFormat(Qt::PlainText);
    m_question->setWordWrap(true);
    // Room for two lines is kept even for a one-line question: a line spacing of 16 pixels gives a
    // minimum of 32.
    m_question->setMinimumHeight(2 * m_question->fontMetrics().lineSpacing());
    m_question->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_dontAsk = new QCheckBox(tr("&Do not ask me this again"), this);
    m_dontAsk->setObjectName(QStringLiteral("dontAskAgain"));

    m_first = AnswerButton("firstAnswer", this);
    m_second = AnswerButton("secondAnswer", this);
    m_cancel = AnswerButton("cancel", this);
    m_cancel->setText(tr("Cancel"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_first);
    buttons->addWidget(m_second);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_question, 1);
    layout->addWidget(m_dontAsk);
    layout->addLayout(buttons);
    setMinimumWidth(330);

    // Tab starts at the focused second answer and goes on to first, cancel and checkbox, which is
    // not the order on screen.
    setTabOrder(m_second, m_first);
    setTabOrder(m_first, m_cancel);
    setTabOrder(m_cancel, m_dontAsk);
    m_second->setFocus();

    connect(m_first, &QPushButton::clicked, this, [this] { Answer(1); });
    connect(m_second, &QPushButton::clicked, this, [this] { Answer(2); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    NameForAccessibility(this);
}

void AskDlg::SetAskTitle(const QString& title)
{
    setWindowTitle(title);
}

void AskDlg::SetQuestionText(const QString& question)
{
    m_question->setText(question);
    // Set directly, because the constructor has already named the label and NameForAccessibility
    // keeps a name it finds.
    m_question->setAccessibleName(question);
}

void AskDlg::SetButtonTexts(const QString& first, const QString& second)
{
    m_first->setText(first);
    m_second->setText(second);
    // The answer buttons had no captions when the constructor named them, so the names are taken
    // again here.
    NameForAccessibility(this);
}

void AskDlg::Answer(int button)
{
    // Both results are stored before accept(), which ends exec() and lets the caller read them.
    m_chosen = button;
    m_dontAskAgain = m_dontAsk->isChecked();
    accept();
}

} // namespace quillet::ui
