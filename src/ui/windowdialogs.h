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

namespace quillet::ui {

// Every modal question and outside action the window starts. The window uses the real ones; a test
// answers instead, so what it checks is the window's behaviour and not a dialog's look.
struct WindowDialogs {
    std::function<void(const std::string& text, const std::string& caption)> message;
    std::function<AskAnswer(const AskRequest&)> ask;
    std::function<std::optional<std::string>(const std::string& prompt, int maxLength)> password;
    std::function<void(const std::string& title, const std::string& details)> details;
    // "Are you sure?" questions; true only for Yes. `withCancel` adds a Cancel button.
    std::function<bool(const std::string& text, bool withCancel)> confirm;
    // A folder chosen from `start`; nothing when the picker was cancelled.
    std::function<std::optional<std::string>(const std::string& start)> pickFolder;
    // Opens a local folder or document with the desktop's handler; false when none could.
    std::function<bool(const std::string& path)> open;
    // The options dialog; true after OK.
    std::function<bool()> options;
};

// The real dialogs, parented to `window`.
WindowDialogs StandardDialogs(QWidget* window, SettingsStore& settings);

} // namespace quillet::ui
