// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

class QCoreApplication;

namespace quillet {

class QuilletApp;

// Whether a window can be shown: a platform was named, or an X or Wayland display exists.
bool DisplayAvailable();

// The Qt application object a window needs; `argc` must outlive it.
std::unique_ptr<QCoreApplication> MakeWindowApplication(int& argc, char** argv);

// Runs the main window on the event loop of the caller's QApplication until the program ends.
// Returns the process exit status.
// With `verifyFile`, the first pass verifies the set that file describes, alone.
int RunWindow(QuilletApp& app, const std::string& verifyFile = {});

// The command-line help, in its dialog.
void ShowCommandLineHelpWindow(const std::string& helpText);

} // namespace quillet
