// SPDX-License-Identifier: GPL-3.0-or-later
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
    // The outer frame's top-left corner and the inner size, in screen pixels: what move() and
    // resize() take back, so the next start shows exactly this window.
    QRect frame;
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

// Reads the stored placement for the screens' available areas. A size larger than the largest
// screen is cut to it; a left or top edge that would put the window's far side beyond the screens,
// or its top-left corner on no screen, is dropped.
StoredPlacement ReadPlacement(const SettingsStore& settings, const std::vector<QRect>& screens, int columns);
inline StoredPlacement ReadPlacement(const SettingsStore& settings, QSize screen, int columns)
{
    return ReadPlacement(settings, std::vector<QRect>{QRect(QPoint(0, 0), screen)}, columns);
}

} // namespace quillet::ui
