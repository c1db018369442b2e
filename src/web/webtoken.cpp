// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/webtoken.h"

#include "platform/privatefile.h"

#include <QRandomGenerator>

#include <array>
#include <cctype>

namespace quillet {

namespace {

// Makes, stores and compares the token that guards the web page. LoadOrCreateWebToken reads the
// file at the given path and, when there is none, writes a fresh random token there. SameToken
// does the comparison.
constexpr std::size_t kTokenBytes = 32;
// A shorter minimum than the 64 digits NewToken writes, so a token put in the file by hand may be
// shorter.
constexpr std::size_t kMinTokenDigits = 32; // 128 bits

std::string NewToken()
{
    std::array<quint32, kTokenBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    // Takes the highest four bits first, so 0x1234ABCD becomes "1234abcd". Eight words give 64
    // digits.
    for (const quint32 word : words)
        for (int shift = 28; shift >= 0; shift -= 4)
            token += kHex[(word >> shift) & 0xF];
    return token;
}

// The token in a file's text: its first line, when that is long enough and all hexadecimal.
std::optional<std::string> TokenIn(const std::string& text)
{
    const std::string line = text.substr(0, text.find_first_of("\r\n"));
    if (line.size() < kMinTokenDigits)
        return std::nullopt;
    for (const char c : line)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    return line;
}

} // namespace

std::string WebTokenPath(const std::string& settingsPath)
{
    const auto slash = settingsPath.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : settingsPath.substr(0, slash + 1);
    return directory + "quillet-web-token";
}

std::optional<std::string> LoadOrCreateWebToken(const std::string& path, std::string& why)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (const auto text = ReadPrivateFile(path, why)) {
            if (auto token = TokenIn(*text))
                return token;
            why = "The token file holds no token: " + path;
            return std::nullopt;
        }
        // No text and no reason is taken to mean that the file does not exist yet; with a reason,
        // nothing is created.
        if (!why.empty())
            return std::nullopt;
        const std::string token = NewToken();
        if (CreatePrivateFile(path, token + "\n", why))
            return token;
        // Another start may have made it meanwhile: read that one.
    }
    return std::nullopt;
}

bool SameToken(std::string_view given, std::string_view token)
{
    // An empty token matches nothing, not even an empty `given`.
    if (given.size() != token.size() || token.empty())
        return false;
    unsigned char difference = 0;
    // Goes through every character without stopping early, so the time taken does not show where
    // the first difference lies.
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

} // namespace quillet
