// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/messages.h"
#include "app/reports.h"
#include "app/userprompts.h"

namespace quillet::test {

// Makes a queue the main window and `prompts` the one who answers for as long as it lives, so a
// fixture holding one sees what the code under test reports and asks. Declared after the queue
// and the prompts, it lets go of them before they go.
class InstalledUi {
public:
    InstalledUi(MessageQueue& window, UserPrompts& prompts)
    {
        SetMainWindow(&window);
        SetUserPrompts(&prompts);
    }
    ~InstalledUi()
    {
        SetUserPrompts(nullptr);
        SetMainWindow(nullptr);
    }
    InstalledUi(const InstalledUi&) = delete;
    InstalledUi& operator=(const InstalledUi&) = delete;
};

} // namespace quillet::test
