// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/mainlist.h"

#include <vector>

namespace quillet::ui {

// Which context menu the list opens and which of its items are greyed.
struct RowMenu {
    enum class Kind {
        None,       // an empty list: no menu
        Background, // no row under the cursor: "Remove Do&ne" only
        Single,     // fewer than two rows selected
        Multiple,   // two or more rows selected (no Details, no Rescan)
    };
    Kind kind = Kind::None;
    bool rescan = true;
    bool details = true;
    bool deleteFiles = true;
    bool remove = true;
};

// The menu for a right click: `rowUnderCursor` tells whether the click hit a row, `selected` holds
// the selected rows.
RowMenu MenuForClick(const MainList& list, bool rowUnderCursor, const std::vector<int>& selected);

// The rows of `selected` that may be removed (not being processed), from the last to the first,
// so that removing them in this order keeps the other indexes valid.
std::vector<int> RemovableRows(const MainList& list, std::vector<int> selected);

// Every row whose status reads exactly "Done" or "Already Verified", from the last to the first.
std::vector<int> DoneRows(const MainList& list);

} // namespace quillet::ui
