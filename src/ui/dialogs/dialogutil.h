// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <string>

class QWidget;

namespace quillet::ui {

// Texts of the core are UTF-8 bytes; invalid sequences show as replacement characters, which is
// acceptable for display (these texts are never turned back into names).
QString FromUtf8(const std::string& text);

// A caption without its mnemonic marks: "&Yes" gives "Yes", "A && B" gives "A & B".
QString WithoutMnemonic(const QString& text);

// Gives every direct child control of `dialog`, and the dialog itself, an accessible name: buttons
// and labels their visible text, other controls their object name, unless one was set already.
// Button names are refreshed from their captions each time.
void NameForAccessibility(QWidget* dialog);

} // namespace quillet::ui
