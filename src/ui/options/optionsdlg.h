// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

namespace quillet {
class SettingsStore;
}

namespace quillet::ui {

// "Quillet Options", modal. Returns true after OK; the settings of every page that was shown have
// been written then, and the process priority applied.
bool RunOptionsDlg(QWidget* parent, SettingsStore& settings);

} // namespace quillet::ui
