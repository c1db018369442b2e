// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/rarvolumenaming.h"

#include "app/asciicase.h"
#include "platform/paths.h"
#include "platform/readfile.h"

#include <algorithm>

namespace quillet {

namespace {

char LowerAscii(char c)
{
    return AsciiLower(c);
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& lowerSuffix)
{
    if (text.size() < lowerSuffix.size())
        return false;
    const auto tail = text.end() - static_cast<std::ptrdiff_t>(lowerSuffix.size());
    return std::equal(lowerSuffix.begin(), lowerSuffix.end(), tail, [](char a, char b) { return a == LowerAscii(b); });
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Adds one to the decimal digits text[first, last); true when a carry is left over.
bool IncrementDigits(std::string& text, std::size_t first, std::size_t last)
{
    for (std::size_t i = last; i > first; --i) {
        if (text[i - 1] != '9') {
            ++text[i - 1];
            return false;
        }
        text[i - 1] = '0';
    }
    return true;
}

std::size_t TrailingDigits(const std::string& text, std::size_t end)
{
    std::size_t count = 0;
    while (count < end && IsDigit(text[end - count - 1]))
        ++count;
    return count;
}

} // namespace

std::string NextRarVolumeName(const std::string& volume)
{
    const auto separator = volume.rfind(kPathSeparator);
    const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    std::string next = volume;

    // New style: name.partN.rar.
    if (EndsWithIgnoringCase(volume, ".rar")) {
        const std::size_t numberEnd = volume.size() - 4;
        const std::size_t digits = TrailingDigits(volume, numberEnd);
        const std::size_t numberStart = numberEnd - digits;
        if (digits > 0 && numberStart >= nameStart + 5 &&
            EndsWithIgnoringCase(volume.substr(0, numberStart), ".part")) {
            if (IncrementDigits(next, numberStart, numberEnd))
                next.insert(numberStart, 1, '1');
            return next;
        }
    }

    // Old style: the extension of name.rar becomes r00, then its trailing digits count up.
    const auto dot = volume.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return {};
    if (EndsWithIgnoringCase(volume, ".rar")) {
        next.replace(dot + 2, 2, "00");
        return next;
    }
    // Only r00-style (a letter and two digits) and all-digit (001) extensions count on; mp3 does not.
    const std::size_t extension = volume.size() - dot - 1;
    const std::size_t digits = TrailingDigits(volume, volume.size());
    const bool lettered = extension == 3 && digits == 2 && IsLetter(volume[dot + 1]);
    if (digits == 0 || (digits != extension && !lettered))
        return {};
    if (!IncrementDigits(next, next.size() - digits, next.size()))
        return next;
    // r99 -> s00: the carry goes into the letter; 999 and z99 have no successor.
    if (!lettered || LowerAscii(next[dot + 1]) == 'z')
        return {};
    ++next[dot + 1];
    return next;
}

std::vector<std::string> RarVolumeList(const std::string& firstVolume)
{
    std::vector<std::string> volumes{firstVolume};
    for (std::string name = NextRarVolumeName(firstVolume); !name.empty() && IsRegularFile(name);
         name = NextRarVolumeName(name))
        volumes.push_back(name);
    return volumes;
}

std::vector<std::string> ArchiveVolumeList(const std::string& firstVolume)
{
    // A spanned ZIP (name.z01, name.z02, ..., name.zip) is read from its first piece on.
    if (EndsWithIgnoringCase(firstVolume, ".zip")) {
        const std::string first = firstVolume.substr(0, firstVolume.size() - 2) + "01"; // name.z01
        if (IsRegularFile(first)) {
            std::vector<std::string> volumes = RarVolumeList(first);
            volumes.push_back(firstVolume);
            return volumes;
        }
        return {firstVolume};
    }
    return RarVolumeList(firstVolume);
}

} // namespace quillet
