// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/options/folderpicker.h"

#include <functional>
#include <memory>

class QWidget;

namespace quillet {
class SettingsStore;
}

namespace quillet::ui {

class SettingsDialog;

// What the dialog does outside itself; empty members mean the real folder browser and the real
// process priority. Tests replace them.
struct OptionsHooks {
    FolderPicker pickFolder;
    std::function<void()> applyPriority;
};

// The options dialog with its four pages, ready to run.
std::unique_ptr<SettingsDialog> MakeOptionsDialog(QWidget* parent, SettingsStore& settings, OptionsHooks hooks);

} // namespace quillet::ui
