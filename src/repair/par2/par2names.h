// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The names a PAR 2.0 set stores for its files, as names on this system (UTF-8). Creators on
// Windows store a name in their code page, and may add it in UTF-16 in a Unicode file name packet.

#include "app/jsonline.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillet {

// UTF-16 little-endian text up to its first zero unit (or its end; an odd last byte is padding),
// as UTF-8. None when it holds an unpaired surrogate.
std::optional<std::string> Utf16LeToUtf8(std::span<const std::uint8_t> bytes);

// Windows code page 1252 to UTF-8, byte for byte and reversibly: the five bytes the code page
// leaves undefined become the control characters of the same value.
std::string Cp1252ToUtf8(const std::string& text);

// The stored name the set's file goes by here: the Unicode packet's name when there is one,
// else the stored name, read as CP1252 when it is not UTF-8. `onDisk(name)` tells whether a file
// of a candidate name is there: an existing file under the stored bytes themselves is still the
// set's file, but a file to be made gets the UTF-8 name.
template <typename OnDisk>
std::string NameForFile(const std::string& stored, const std::string* unicode, OnDisk onDisk)
{
    std::string preferred = unicode ? *unicode : IsWellFormedUtf8(stored) ? stored : Cp1252ToUtf8(stored);
    if (preferred == stored || onDisk(preferred) || !onDisk(stored))
        return preferred;
    return stored;
}

// The full path of the set's file below `directory` for a stored name (NameForFile, checked on
// disk); none when the name leads out of the directory.
std::optional<std::string> StoredTargetPath(const std::string& directory, const std::string& stored,
                                            const std::string* unicode);

} // namespace quillet
