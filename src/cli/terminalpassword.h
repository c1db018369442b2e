// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace quillet {

// Asks on the controlling terminal with echo off; nothing when standard input is not a terminal.
// At most maxLength characters are kept.
std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt, int maxLength);

} // namespace quillet
