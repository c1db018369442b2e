/*
 * Carries the window's rectangle, maximised state and column widths from one run to the next
 * through numbers in the settings store. Saving writes only what the closing state can vouch for,
 * so older values may survive beside newer ones. Reading checks the position against the current
 * screen and leaves unusable parts empty.
 */
#include "ui/windowplacement.h"

#include "app/settingsstore.h"

#include <string>

namespace quillet::ui {

namespace {

// Stored as 32-bit values; -1 (all bits set) stands for "not known".
std::optional<int> ReadInt(const SettingsStore& settings, const std::string& name)
{
    const auto value = settings.ReadNumber(name);
    if (!value)
        return std::nullopt;
    return static_cast<int>(static_cast<std::int32_t>(*value));
}

// Negative values survive the unsigned store: -8 is written as 0xFFFFFFF8 and ReadInt turns it
// back into -8.
void WriteInt(const SettingsStore& settings, const std::string& name, int value)
{
    settings.WriteNumber(name, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
}

std::string ColumnName(std::size_t column)
{
    return "MainColWidth" + std::to_string(column);
}

} // namespace

void SavePlacement(const SettingsStore& settings, const ClosingWindow& window)
{
    // A maximised frame is not the normal rectangle, so only the flag is written and the earlier
    // size and position stay. Column widths are saved in every state.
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

StoredPlacement ReadPlacement(const SettingsStore& settings, QSize screen, int columns)
{
    StoredPlacement placement;
    // Without a stored width, the height and both edges are ignored too.
    if (const auto width = ReadInt(settings, "MainWidth")) {
        const int height = ReadInt(settings, "MainHeight").value_or(193);
        placement.size = QSize(*width, height);
        auto left = ReadInt(settings, "MainLeft");
        auto top = ReadInt(settings, "MainTop");
        // The far side must lie strictly inside: on a 1920 pixel wide screen a width of 800 keeps
        // left 1119 but drops 1120.
        if (left && *left != -1 && *left + *width < screen.width())
            placement.left = left;
        if (top && *top != -1 && *top + height < screen.height())
            placement.top = top;
    }
    placement.maximised = ReadInt(settings, "MainMax") == 1;
    // Missing widths are pushed as empty entries, so an index is still the column number.
    for (int column = 0; column < columns; ++column)
        placement.columnWidths.push_back(ReadInt(settings, ColumnName(column)));
    return placement;
}

} // namespace quillet::ui
