// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace quillet {

// Answers questions about paths and makes text fit for display. IsWithin compares text only and
// wants a separator after the directory, so /data/input is not within /data/in; an empty directory
// contains nothing. RealPath, PathExists, IsDirectory and CurrentDirectory ask the system and
// report failure as an empty string or false. EscapeForDisplay goes through its text from the
// front, with PrintableSequence deciding how many bytes can be copied unchanged.
bool IsWithin(const std::string& directory, const std::string& path)
{
    if (directory.empty() || !path.starts_with(directory))
        return false;
    return path.size() == directory.size() || EndsWithSeparator(directory) || path[directory.size()] == kPathSeparator;
}

std::string RealPath(const std::string& path)
{
    // Given a null buffer, realpath allocates the result itself, so it has to be freed here.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of text that encodes a printable
// character; 0 when there is none.
std::size_t PrintableSequence(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Needs a text that is not empty, which the loop in EscapeForDisplay ensures.
    const unsigned char lead = byte(0);
    if (lead >= 0x20 && lead < 0x7F)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
    // 0xC0 and 0xC1 are left out, as they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        // Keeps to U+10FFFF, the last code point.
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length is checked first, so a sequence cut off by the end of the text is refused before
    // its missing bytes are read.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    // U+0080 to U+009F are control characters too.
    if (lead == 0xC2 && byte(1) < 0xA0)
        return 0;
    return length;
}

} // namespace

std::string EscapeForDisplay(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const char c = text.front();
        // A backslash is printable, but 0 sends it to the escapes below; otherwise a name with a
        // literal \n in it would look like an escaped line break.
        const std::size_t length = c == '\\' ? 0 : PrintableSequence(text);
        if (length > 0) {
            shown.append(text.substr(0, length));
        } else if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else {
            const auto byte = static_cast<unsigned char>(c);
            shown += "\\x";
            // The upper four bits, then the lower: 0x1B becomes \x1B.
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0x0F];
        }
        // After a bad byte only that byte is skipped, so good text behind it survives: E2 82 41
        // gives \xE2\x82A.
        text.remove_prefix(length > 0 ? length : 1);
    }
    return shown;
}

bool PathExists(const std::string& path)
{
    struct stat st;
    // stat follows links, so a link whose target is missing counts as not there.
    return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string CurrentDirectory()
{
    std::vector<char> buffer(4096);
    // ERANGE means the buffer is too small, so it doubles from 4096 to 8192 and on; other errors
    // give an empty string.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

} // namespace quillet
