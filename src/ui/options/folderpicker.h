// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace quillet::ui {

// Asks for a folder; nothing when the user cancels. `start` empty means the current directory.
std::optional<QString> PickFolder(QWidget* owner, const QString& start);

using FolderPicker = std::function<std::optional<QString>(QWidget* owner, const QString& start)>;

// A target-directory template without its "%s", "%d" and "%m" marks, as the folder to browse from.
QString WithoutPlaceholders(QString pattern);

} // namespace quillet::ui
