// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/options/folderpicker.h"

#include <QDir>
#include <QFileDialog>

namespace quillet::ui {

// Runs a modal folder chooser, and separately turns a directory template into a plain path.
// Cancelling and an empty selection both give no value, so a returned path is never empty.
std::optional<QString> PickFolder(QWidget* owner, const QString& start)
{
    QFileDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("FolderPicker"));
    dialog.setAccessibleName(QStringLiteral("Choose a folder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setDirectory(start.isEmpty() ? QDir::currentPath() : start);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(chosen.front());
}

QString WithoutPlaceholders(QString pattern)
{
    // Each mark is removed wherever it occurs: "/out/%s/%d" becomes "/out//".
    for (const char* mark : {"%s", "%d", "%m"})
        pattern.remove(QLatin1String(mark));
    return pattern;
}

} // namespace quillet::ui
