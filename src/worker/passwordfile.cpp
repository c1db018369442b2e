// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/passwordfile.h"

#include "archive/rarcrypto.h"
#include "platform/readfile.h"

#include <cerrno>
#include <cstring>

namespace quillet {

namespace {

std::string Described(const std::string& path, const std::string& why)
{
    return "Password file \"" + path + "\" " + why;
}

} // namespace

PasswordFileRead ReadPasswordFile(const std::string& path)
{
    PasswordFileRead result;
    ReadOnlyFile file;
    if (!file.Open(path)) {
        const int error = file.Error();
        result.problem = Described(path, error == EISDIR   ? "is a directory"
                                         : error == EINVAL ? "is not a regular file"
                                                           : std::string("cannot be read: ") + std::strerror(error));
        return result;
    }
    const std::optional<std::uint64_t> size = file.Size();
    if (!size) {
        result.problem = Described(path, "is not a regular file");
        return result;
    }
    if (*size > kPasswordFileMaxBytes) {
        result.problem = Described(path, "is larger than 4 MiB and is not read");
        return result;
    }
    std::string text(static_cast<std::size_t>(*size), '\0');
    const std::int64_t got = file.ReadSomeAt(0, text.data(), text.size());
    if (got < 0) {
        result.problem = Described(path, std::string("cannot be read: ") + std::strerror(file.Error()));
        WipeString(text);
        return result;
    }
    text.resize(static_cast<std::size_t>(got));
    std::size_t longLines = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::size_t length = end - start;
        if (length > 0 && text[start + length - 1] == '\r')
            --length;
        if (length > kPasswordLineMaxBytes)
            ++longLines;
        else if (length > 0)
            result.passwords.emplace_back(text, start, length);
        start = end + 1;
    }
    WipeString(text);
    if (longLines > 0)
        result.problem = Described(path, "has " + std::to_string(longLines) +
                                             " line(s) longer than 1 KiB, left out as passwords");
    return result;
}

} // namespace quillet
