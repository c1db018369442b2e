// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "control/frontend.h"

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace quillet {
class SettingsStore;
}

// The small modal dialogs the window opens. Each runs modally on the UI thread and keeps no state
// between openings except the details window's size.
namespace quillet::ui {

// Two answer buttons, Cancel and "Do not ask me this again" (the verify-only question, the
// new-version question).
AskAnswer RunAskDlg(QWidget* parent, const AskRequest& request);

// "Enter Password": hidden characters, at most `maxLength` of them; nothing on Cancel.
std::optional<std::string> RunPasswordDlg(QWidget* parent, const std::string& prompt, int maxLength);

// The details log of one set, read-only and resizable; its size lives in "DetailsWidth" and
// "DetailsHeight" unless it was closed maximised.
void RunDetailsDlg(QWidget* parent, SettingsStore& settings, const std::string& title,
                   const std::string& details);

// "Quillet Command Line Options" with the help text start-up builds.
void RunCmdLineOptionsDlg(QWidget* parent, const std::string& helpText);

// The message boxes of the core: the text, the caption and "OK".
void RunMessageBox(QWidget* parent, const std::string& text, const std::string& caption);

// The about box; its "Check for new version" link calls `checkForNewVersion` (which may open its
// own modal window on top).
void RunAboutDlg(QWidget* parent, std::function<void()> checkForNewVersion);

} // namespace quillet::ui
