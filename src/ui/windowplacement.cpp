// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windowplacement.h"

#include "app/settingsstore.h"

#include <algorithm>
#include <string>

namespace quillet::ui {

namespace {

// Stored as 32-bit values; -1 (all bits set) stands for "not known".
std::optional<int> ReadInt(const SettingsStore& settings, const std::string& name)
{
    const auto value = settings.ReadNumber(name);
    if (!value)
        return std::nullopt;
    // The cast through int32_t restores the sign: a stored 4294967295 comes back as -1.
    return static_cast<int>(static_cast<std::int32_t>(*value));
}

void WriteInt(const SettingsStore& settings, const std::string& name, int value)
{
    // The reverse of ReadInt: -1 is stored as 4294967295, so positions left of or above the origin
    // survive.
    settings.WriteNumber(name, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
}

std::string ColumnName(std::size_t column)
{
    return "MainColWidth" + std::to_string(column);
}

} // namespace

void SavePlacement(const SettingsStore& settings, const ClosingWindow& window)
{
    // A maximised window changes only the flag, and a minimised one not even that, so the last
    // normal size and position stay stored. Column widths are saved in all cases.
    if (window.maximised) {
        WriteInt(settings, "MainMax", 1);
    } else if (!window.minimised) {
        WriteInt(settings, "MainMax", 0);
        WriteInt(settings, "MainWidth", window.frame.width());
        WriteInt(settings, "MainHeight", window.frame.height());
        WriteInt(settings, "MainLeft", window.frame.left());
        WriteInt(settings, "MainTop", window.frame.top());
    }
    for (std::size_t column = 0; column < window.columnWidths.size(); ++column)
        WriteInt(settings, ColumnName(column), window.columnWidths[column]);
}

StoredPlacement ReadPlacement(const SettingsStore& settings, const std::vector<QRect>& screens, int columns)
{
    StoredPlacement placement;
    QRect all;
    QSize largest;
    for (const QRect& screen : screens) {
        // Collects the rectangle around all screens for the position test, and the greatest width
        // and height for the size limit. Screens of 1920x1080 and 1280x1440 give a limit of
        // 1920x1440, which need not be the size of a real screen.
        all = all.united(screen);
        largest = largest.expandedTo(screen.size());
    }
    if (const auto stored = ReadInt(settings, "MainWidth")) {
        const int width = std::min(*stored, largest.width());
        const int height = std::min(ReadInt(settings, "MainHeight").value_or(193), largest.height());
        placement.size = QSize(width, height);
        auto left = ReadInt(settings, "MainLeft");
        auto top = ReadInt(settings, "MainTop");
        // Uses the width already limited above. With screens spanning 0 to 3200, a left of 2500
        // and a width of 800 reach 3300, so left is dropped.
        if (left && *left != -1 && *left >= all.left() && *left + width < all.left() + all.width())
            placement.left = left;
        if (top && *top != -1 && *top >= all.top() && *top + height < all.top() + all.height())
            placement.top = top;
        // A corner between screens of different sizes is on none of them: let the system place it.
        if (placement.left && placement.top) {
            const QPoint corner(*placement.left, *placement.top);
            if (std::none_of(screens.begin(), screens.end(), [&](const QRect& r) { return r.contains(corner); }))
                placement.left = placement.top = std::nullopt;
        }
    }
    // A missing value compares unequal to 1 and so means not maximised.
    placement.maximised = ReadInt(settings, "MainMax") == 1;
    // A missing width is kept as an empty entry, so that each index still matches its column.
    for (int column = 0; column < columns; ++column)
        placement.columnWidths.push_back(ReadInt(settings, ColumnName(column)));
    return placement;
}

} // namespace quillet::ui
