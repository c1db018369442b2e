// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/commandline.h"

namespace quillet {

class QuilletApp;

// Runs the controller without a window on the Qt event loop of the caller's QCoreApplication.
// Returns the process exit status.
int RunHeadless(QuilletApp& app, const FrontEndOptions& options);

} // namespace quillet
