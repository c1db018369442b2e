// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/dialogs/dialogs.h"

#include "ui/dialogs/askdlg.h"
#include "ui/dialogs/caboutdlg.h"
#include "ui/dialogs/cgetpassworddlg.h"
#include "ui/dialogs/cmdlineoptionsdlg.h"
#include "ui/dialogs/detailsdlg.h"
#include "ui/dialogs/dialogutil.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace quillet::ui {

AskAnswer RunAskDlg(QWidget* parent, const AskRequest& request)
{
    AskDlg dialog(parent);
    dialog.SetAskTitle(FromUtf8(request.title));
    dialog.SetQuestionText(FromUtf8(request.question));
    dialog.SetButtonTexts(FromUtf8(request.firstButton), FromUtf8(request.secondButton));
    AskAnswer answer;
    // Cancel, Escape and closing the window all return here, so a ticked checkbox counts only
    // together with an answer.
    if (dialog.exec() != QDialog::Accepted)
        return answer;
    answer.ok = true;
    answer.chosenButton = dialog.ChosenButton();
    answer.dontAskAgain = dialog.DontAskAgain();
    return answer;
}

std::optional<std::string> RunPasswordDlg(QWidget* parent, const std::string& prompt, int maxLength)
{
    CGetPasswordDlg dialog(parent);
    dialog.SetPromptText(FromUtf8(prompt));
    dialog.SetMaxPasswordLength(maxLength);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // OK on an empty edit gives an empty string, which is not the same as no value. The limit
    // counts UTF-16 units and not bytes: four "é" are 4 in the edit but 8 bytes here.
    return dialog.EnteredPassword().toStdString();
}

void RunDetailsDlg(QWidget* parent, SettingsStore& settings, const std::string& title,
                   const std::string& details)
{
    DetailsDlg dialog(settings, parent);
    dialog.SetDetailsTitle(FromUtf8(title));
    dialog.SetDetailsText(FromUtf8(details));
    dialog.exec();
}

void RunCmdLineOptionsDlg(QWidget* parent, const std::string& helpText)
{
    CmdLineOptionsDlg dialog(FromUtf8(helpText), parent);
    dialog.exec();
}

void RunMessageBox(QWidget* parent, const std::string& text, const std::string& caption)
{
    QMessageBox box(QMessageBox::NoIcon, FromUtf8(caption), FromUtf8(text), QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    // Core texts hold file names, which may contain anything rich text would interpret.
    box.setTextFormat(Qt::PlainText);
    // Set before NameForAccessibility, which would otherwise use the object name when the caption
    // is empty.
    box.setAccessibleName(caption.empty() ? QStringLiteral("Message") : FromUtf8(caption));
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setAccessibleName(WithoutMnemonic(ok->text()));
    NameForAccessibility(&box);
    box.exec();
}

void RunAboutDlg(QWidget* parent, std::function<void()> checkForNewVersion)
{
    // The link holds the callback while the dialog exists, so whatever it captures must stay valid
    // until exec() returns.
    CAboutDlg dialog(std::move(checkForNewVersion), parent);
    dialog.exec();
}

} // namespace quillet::ui
