#pragma once

#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace quillet {
class SettingsStore;
}

namespace quillet::ui {

// The window's state when it closes.
struct ClosingWindow {
    bool maximised = false;
    bool minimised = false;
    QRect frame; // the outer rectangle in screen pixels
    std::vector<int> columnWidths;
};

// "MainMax", "MainWidth", "MainHeight", "MainLeft", "MainTop" and "MainColWidth0.." as the window
// closes. A minimised window writes no rectangle, so the next start finds its last normal place.
void SavePlacement(const SettingsStore& settings, const ClosingWindow& window);

// What the next start applies; a missing part keeps the window's own value.
struct StoredPlacement {
    std::optional<QSize> size;
    std::optional<int> left;
    std::optional<int> top;
    bool maximised = false;
    std::vector<std::optional<int>> columnWidths;
};

// Reads the stored placement for a screen of `screen` pixels. A left or top edge that would put
// the window's far side beyond the screen is dropped.
StoredPlacement ReadPlacement(const SettingsStore& settings, QSize screen, int columns);

} // namespace quillet::ui
