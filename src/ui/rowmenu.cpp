// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/rowmenu.h"

#include "scan/volumenaming.h"

#include <algorithm>
#include <functional>

namespace quillet::ui {

// Decides which context menu a right click gets and collects row indexes for removal.
// MenuForClick() starts with every item enabled and the rows it looks at can only switch items
// off, so the strictest row decides. RemovableRows() and DoneRows() read the list without changing
// it.
RowMenu MenuForClick(const MainList& list, bool rowUnderCursor, const std::vector<int>& selected)
{
    RowMenu menu;
    if (!rowUnderCursor) {
        menu.kind = list.Count() == 0 ? RowMenu::Kind::None : RowMenu::Kind::Background;
        return menu;
    }
    menu.kind = selected.size() < 2 ? RowMenu::Kind::Single : RowMenu::Kind::Multiple;
    for (const int row : selected) {
        // An index outside the list has no say in the items, though it did count towards Single or
        // Multiple.
        if (row < 0 || row >= list.Count())
            continue;
        const WorkSet& set = list.Set(row);
        if (set.status != StatusVerified && set.status != StatusFinished)
            menu.rescan = menu.details = false;
        if (set.inProgress)
            menu.deleteFiles = menu.remove = false;
        // An archive's volumes may come back; other sets have nothing left to delete.
        if (set.filesDeleted && ClassifyFile(set.name) != "RAR")
            menu.deleteFiles = false;
    }
    // Looks at the whole list, not just the selection: one set in progress anywhere greys Rescan.
    for (int row = 0; row < list.Count(); ++row) {
        if (list.Set(row).inProgress)
            menu.rescan = false;
    }
    return menu;
}

std::vector<int> RemovableRows(const MainList& list, std::vector<int> selected)
{
    std::sort(selected.begin(), selected.end(), std::greater<>());
    // unique() drops only neighbouring repeats, so the sort must come first: {2, 5, 2} becomes {5,
    // 2}.
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    std::erase_if(selected, [&](int row) { return row < 0 || row >= list.Count() || list.Set(row).inProgress; });
    return selected;
}

std::vector<int> DoneRows(const MainList& list)
{
    std::vector<int> rows;
    for (int row = list.Count() - 1; row >= 0; --row) {
        const std::string& status = list.Status(row);
        if (status == "Done" || status == "Already Verified")
            rows.push_back(row);
    }
    return rows;
}

} // namespace quillet::ui
