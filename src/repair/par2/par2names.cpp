// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/par2/par2names.h"

#include "io/setpaths.h"
#include "platform/paths.h"

namespace quillet {

namespace {

// Turns file names stored as UTF-16 or in a Windows code page into UTF-8, and picks the path a
// stored name stands for on disk. Both converters decode their input to code points and pass each
// one to AppendUtf8, which appends one to four bytes and checks nothing, so callers must rule out
// surrogates first. Path selection leaves the choice of name to NameForFile, supplies its disk
// test and confines the result to the directory.
void AppendUtf8(std::string& out, std::uint32_t point)
{
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// 0x80 to 0x9F of code page 1252; the undefined bytes keep their own value.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

std::optional<std::string> Utf16LeToUtf8(std::span<const std::uint8_t> bytes)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t unit = bytes[i] | static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (unit == 0)
            break;
        // A low surrogate seen here has no high one before it, since a valid pair is consumed
        // whole below.
        if (unit >= 0xDC00 && unit < 0xE000)
            return std::nullopt;
        if (unit >= 0xD800 && unit < 0xDC00) {
            if (i + 3 >= bytes.size())
                return std::nullopt;
            const std::uint32_t low = bytes[i + 2] | static_cast<std::uint32_t>(bytes[i + 3]) << 8;
            if (low < 0xDC00 || low >= 0xE000)
                return std::nullopt;
            // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The largest pair gives 0x10FFFF, which still fits four UTF-8 bytes.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

std::string Cp1252ToUtf8(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and miss the table range
        // without this cast.
        const auto b = static_cast<unsigned char>(c);
        // Outside the table a byte is its own code point; 0x80 takes entry 0, 0x20AC, and becomes
        // E2 82 AC.
        AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b);
    }
    return out;
}

std::optional<std::string> StoredTargetPath(const std::string& directory, const std::string& stored,
                                            const std::string* unicode)
{
    const std::string name = NameForFile(stored, unicode, [&](const std::string& candidate) {
        // A candidate that leads out of the directory counts as absent, without a look at the
        // disk.
        const std::optional<std::string> path = PathBelowSet(directory, candidate);
        return path && PathExists(*path);
    });
    // Checked again because NameForFile can return a name that failed the test above.
    return PathBelowSet(directory, name);
}

} // namespace quillet
