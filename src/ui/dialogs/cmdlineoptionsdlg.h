// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

namespace quillet::ui {

// "Quillet Command Line Options": the help text start-up builds, and OK.
class CmdLineOptionsDlg : public QDialog {
public:
    explicit CmdLineOptionsDlg(const QString& helpText, QWidget* parent = nullptr);
};

} // namespace quillet::ui
