// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/namepassword.h"

#include "platform/paths.h"

namespace quillet {

// Finds passwords written into names as "{{...}}", searching from the end so that the last pair
// counts. In "a{{pw}}.rar" the closing braces are at 5 and the opening ones at 1, which gives the
// 2 bytes from 3, "pw". PasswordsFromNames applies this to the file name and then to its folder.
std::optional<std::string> PasswordInName(const std::string& name, bool allowExtensions)
{
    const auto close = name.rfind("}}");
    if (close == std::string::npos || close < 2)
        return std::nullopt;
    const std::string tail = name.substr(close + 2);
    if (!tail.empty() && !(allowExtensions && tail.front() == '.'))
        return std::nullopt;
    // Starting at close - 2 keeps the opening braces clear of the closing ones; the check above
    // keeps that subtraction from wrapping.
    const auto open = name.rfind("{{", close - 2);
    if (open == std::string::npos || open + 2 >= close)
        return std::nullopt;
    return name.substr(open + 2, close - open - 2);
}

std::vector<std::string> PasswordsFromNames(const std::string& archivePath)
{
    std::vector<std::string> passwords;
    const auto cut = archivePath.rfind(kPathSeparator);
    const std::string fileName = cut == std::string::npos ? archivePath : archivePath.substr(cut + 1);
    if (auto password = PasswordInName(fileName, true))
        passwords.push_back(std::move(*password));
    // A cut at 0 means the file lies directly in the root, which has no name to look at.
    if (cut != std::string::npos && cut > 0) {
        const std::string folder = archivePath.substr(0, cut);
        const auto folderCut = folder.rfind(kPathSeparator);
        auto password = PasswordInName(folderCut == std::string::npos ? folder : folder.substr(folderCut + 1), false);
        if (password && (passwords.empty() || passwords.front() != *password))
            passwords.push_back(std::move(*password));
    }
    return passwords;
}

} // namespace quillet
