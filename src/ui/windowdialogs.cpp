// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windowdialogs.h"

#include "app/settingsstore.h"
#include "ui/dialogs/dialogs.h"
#include "ui/options/optionsdlg.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace quillet::ui {

namespace {

// Supplies the real dialogs behind the window's callbacks. StandardDialogs fills a WindowDialogs
// with lambdas that convert between the program's byte strings and Qt's types, run a modal dialog
// or the desktop's handler, and hand back the result. Paths are decoded here on the way in and
// encoded again when the folder picker returns one.
QString LocalName(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace

// The lambdas keep the window pointer and a reference to the settings, so both must outlive the
// returned object.
WindowDialogs StandardDialogs(QWidget* window, SettingsStore& settings)
{
    WindowDialogs dialogs;
    dialogs.message = [window](const std::string& text, const std::string& caption) {
        RunMessageBox(window, text, caption);
    };
    dialogs.ask = [window](const AskRequest& request) { return RunAskDlg(window, request); };
    dialogs.password = [window](const std::string& prompt, int maxLength) {
        return RunPasswordDlg(window, prompt, maxLength);
    };
    dialogs.details = [window, &settings](const std::string& title, const std::string& details) {
        RunDetailsDlg(window, settings, title, details);
    };
    dialogs.confirm = [window](const std::string& text, bool withCancel) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Are you sure?"), QString::fromUtf8(text),
                        QMessageBox::Yes | QMessageBox::No | (withCancel ? QMessageBox::Cancel : QMessageBox::NoButton),
                        window);
        // Yes is the default only when Cancel is offered; the two-button question defaults to No.
        box.setDefaultButton(withCancel ? QMessageBox::Yes : QMessageBox::No);
        box.setObjectName(QStringLiteral("confirmBox"));
        // Cancel or No gives a value other than Yes and so counts as false.
        return box.exec() == QMessageBox::Yes;
    };
    dialogs.pickFolder = [window](const std::string& start) -> std::optional<std::string> {
        const QString from = start.empty() ? QDir::currentPath() : LocalName(start);
        const QString chosen = QFileDialog::getExistingDirectory(window, QStringLiteral("Select Folder"), from);
        // The picker reports a cancel as an empty string.
        if (chosen.isEmpty())
            return std::nullopt;
        return QFile::encodeName(chosen).toStdString();
    };
    dialogs.open = [](const std::string& path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(LocalName(path)));
    };
    dialogs.options = [window, &settings] { return RunOptionsDlg(window, settings); };
    return dialogs;
}

} // namespace quillet::ui
