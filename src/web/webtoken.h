// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The web page's access token: 256 bits from the system's random source as 64 hexadecimal digits,
// made at the first start and kept in "quillet-web-token" beside the settings file, mode 0600.

std::string WebTokenPath(const std::string& settingsPath);
// The stored token, or a new one stored first; nothing (with the reason in `why`) when neither works.
std::optional<std::string> LoadOrCreateWebToken(const std::string& path, std::string& why);
// Compares in time that depends only on the lengths, so a guess learns nothing from the answer's speed.
bool SameToken(std::string_view given, std::string_view token);

} // namespace quillet
