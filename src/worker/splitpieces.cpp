// SPDX-License-Identifier: GPL-3.0-or-later
#include "worker/splitpieces.h"

#include "platform/dirlist.h"
#include "platform/paths.h"
#include "platform/readfile.h"

#include <cstdio>
#include <cstdint>
#include <optional>
#include <set>

namespace quillet {

namespace {

// The number of a three-digit piece name "stem" + "NNN", or 0.
int PieceNumber(const std::string& name, const std::string& stem)
{
    // Exactly three characters must follow the stem, so with the stem "a.bin." the name
    // "a.bin.0012" is rejected before any digit is read.
    if (name.size() != stem.size() + 3 || name.compare(0, stem.size(), stem) != 0)
        return 0;
    int number = 0;
    for (std::size_t i = stem.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        // Three digits give at most 999, so this cannot overflow. "000" yields 0, the same as no
        // match, and the caller drops both.
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

// Pads to three digits, so 7 becomes "007"; 1000 would come out as four digits, which the buffer
// has room for.
std::string HighestName(int number)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", number);
    return digits;
}

} // namespace

std::string SplitPiecesGap(const std::string& firstPart)
{
    if (!firstPart.ends_with(".001"))
        return {};
    const auto cut = firstPart.rfind(kPathSeparator);
    // A bare file name is listed through "." but keeps an empty prefix, so the paths tested below
    // stay relative in the same form.
    const std::string dir = cut == std::string::npos ? std::string(".") : firstPart.substr(0, cut);
    const std::string prefix = cut == std::string::npos ? std::string() : firstPart.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? firstPart : firstPart.substr(cut + 1);
    const std::string stem = name.substr(0, name.size() - 3);
    std::set<int> present;
    // Listing the folder, instead of probing upwards from 001, is what finds pieces that lie
    // beyond a gap.
    for (const DirEntry& entry : ListDirectory(dir).entries)
        if (const int number = PieceNumber(entry.name, stem); number > 0 && IsRegularFile(prefix + entry.name))
            present.insert(number);
    // Without this exit the dereference of rbegin() below would be undefined on an empty set.
    if (present.empty())
        return {};
    const int highest = *present.rbegin();
    // With 001, 002 and 005 present, highest is 5 and the loop stops at 3, so 003 is named. Pieces
    // missing after the highest one cannot be noticed.
    for (int number = 1; number < highest; ++number)
        if (!present.contains(number)) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%03d", number);
            return "Piece " + stem + digits + " is missing, though " + stem + HighestName(highest) +
                   " is there: the split file is not joined";
        }
    return {};
}

} // namespace quillet

namespace quillet {

std::string ArchivePiecesProblem(const std::string& firstPart)
{
    // The gap check comes first because the size walk below stops at the first number it cannot
    // find.
    if (std::string gap = SplitPiecesGap(firstPart); !gap.empty())
        return gap;
    if (!firstPart.ends_with(".001"))
        return {};
    const std::string stem = firstPart.substr(0, firstPart.size() - 3);
    const std::optional<std::uint64_t> first = RegularFileSize(firstPart);
    if (!first)
        return {};
    std::optional<std::uint64_t> size = first;
    // Here size belongs to piece number - 1 and next to piece number. Sizes 100, 60, 100 stop at
    // number 3 and name piece 002; 100, 100, 60 pass, because no piece follows the 60.
    for (int number = 2; size; ++number) {
        const std::string path = stem + HighestName(number);
        const std::optional<std::uint64_t> next = RegularFileSize(path);
        // Only a piece that has another after it must be whole.
        if (next && *size < *first) {
            const std::string shortPiece = stem + HighestName(number - 1);
            const auto cut = shortPiece.rfind(kPathSeparator);
            return "Piece " + (cut == std::string::npos ? shortPiece : shortPiece.substr(cut + 1)) + " is " +
                   std::to_string(*size) + " bytes, shorter than the " + std::to_string(*first) +
                   " of the first: it is cut";
        }
        size = next;
    }
    return {};
}

} // namespace quillet
