// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace quillet {

// Runs fn later on the thread of the Qt application object (the UI thread). Without an
// application object the call is dropped.
void PostToUiThread(std::function<void()> fn);

// Runs fn on the UI thread and returns when it has run; called on the UI thread it runs at once.
// Without an application object fn runs on the calling thread.
void RunOnUiThread(const std::function<void()>& fn);

} // namespace quillet
