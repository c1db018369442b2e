// Minimal stand-ins for the small dialogs, so the window builds and runs before they exist.
#include "ui/dialogs/dialogs.h"

#include <QCheckBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace quillet::ui {

// Puts the two answers into a message box as added buttons and compares clickedButton() with them
// afterwards, because the value exec() returns does not identify added buttons.
AskAnswer RunAskDlg(QWidget* parent, const AskRequest& request)
{
    QMessageBox box(QMessageBox::Question, QString::fromStdString(request.title),
                    QString::fromStdString(request.question), QMessageBox::Cancel, parent);
    QPushButton* first = box.addButton(QString::fromStdString(request.firstButton), QMessageBox::YesRole);
    QPushButton* second = box.addButton(QString::fromStdString(request.secondButton), QMessageBox::NoRole);
    // The box owns the checkbox, so its state must be read before this function returns.
    auto* again = new QCheckBox(QStringLiteral("Do not ask me this again"), &box);
    box.setCheckBox(again);
    box.exec();
    AskAnswer answer;
    // Cancel and Escape match neither button and leave ok false. The other two fields are filled
    // in even then, with 2 as the button, so they count only when ok is true.
    answer.ok = box.clickedButton() == first || box.clickedButton() == second;
    answer.chosenButton = box.clickedButton() == first ? 1 : 2;
    answer.dontAskAgain = again->isChecked();
    return answer;
}

std::optional<std::string> RunPasswordDlg(QWidget* parent, const std::string& prompt, int)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, QStringLiteral("Enter Password"), QString::fromStdString(prompt),
                                               QLineEdit::Password, {}, &ok);
    // The flag, and not the text, tells Cancel from OK: an empty password confirmed with OK is
    // returned as an empty string.
    if (!ok)
        return std::nullopt;
    return text.toStdString();
}

// The signature has to match dialogs.h, so the settings parameter is there although no size is
// read or stored.
void RunDetailsDlg(QWidget* parent, SettingsStore&, const std::string& title, const std::string& details)
{
    QMessageBox::information(parent, QString::fromStdString(title), QString::fromStdString(details));
}

void RunCmdLineOptionsDlg(QWidget* parent, const std::string& helpText)
{
    QMessageBox::information(parent, QStringLiteral("Quillet Command Line Options"), QString::fromStdString(helpText));
}

void RunMessageBox(QWidget* parent, const std::string& text, const std::string& caption)
{
    // QMessageBox takes the title before the text, the reverse of this function's parameters.
    QMessageBox::information(parent, QString::fromStdString(caption), QString::fromStdString(text));
}

} // namespace quillet::ui
