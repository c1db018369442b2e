// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windowmain.h"

#include "app/quilletapp.h"
#include "ui/dialogs/dialogs.h"
#include "ui/mainwindow.h"

#include <QApplication>

#include <cstdlib>

namespace quillet {

namespace {

bool Set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool DisplayAvailable()
{
    return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

std::unique_ptr<QCoreApplication> MakeWindowApplication(int& argc, char** argv)
{
    return std::make_unique<QApplication>(argc, argv);
}

int RunWindow(QuilletApp& app, const std::string& verifyFile)
{
    // The program ends through the window's own commands; a dialog closed while the window waits
    // in the tray must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    ui::MainWindow window(app.Settings(), app.Paused());
    if (!verifyFile.empty())
        window.VerifyAtStart(verifyFile);
    window.ShowFirstTime();
    return QApplication::exec();
}

void ShowCommandLineHelpWindow(const std::string& helpText)
{
    ui::RunCmdLineOptionsDlg(nullptr, helpText);
}

} // namespace quillet
