// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/options/optionsdlg.h"

#include "app/processutils.h"
#include "app/settingsstore.h"
#include "ui/options/integrationpage.h"
#include "ui/options/optionsassembly.h"
#include "ui/options/pages.h"
#include "ui/options/settingsdialog.h"

namespace quillet::ui {

// Puts the options dialog together and runs it. Pages are registered as factories that the dialog
// calls later, so they capture the settings by reference, and the settings must outlive the
// dialog; the hooks are captured by value because the local copies are gone by then. Registration
// order is the order of the tree, and the first page is the one shown on opening.
std::unique_ptr<SettingsDialog> MakeOptionsDialog(QWidget* parent, SettingsStore& settings, OptionsHooks hooks)
{
    auto dialog = std::make_unique<SettingsDialog>(parent);
    FolderPicker pick = hooks.pickFolder ? hooks.pickFolder : FolderPicker(&PickFolder);
    dialog->RegisterPage([&settings, pick](QWidget* frame) { return new DirsPage(settings, pick, frame); },
                         QStringLiteral("Directories"), QStringLiteral("Directory Options"));
    dialog->RegisterPage([&settings](QWidget* frame) { return new FilePage(settings, frame); },
                         QStringLiteral("File Processing"), QStringLiteral("File Processing Options"));
    std::function<void()> applyPriority = hooks.applyPriority;
    // An empty std::function throws when called, so the default is filled in before the factory
    // captures it.
    if (!applyPriority)
        applyPriority = [&settings] { SetProcessPriority(settings); };
    dialog->RegisterPage(
        [&settings, applyPriority](QWidget* frame) { return new ProgramPage(settings, applyPriority, frame); },
        QStringLiteral("Program"), QStringLiteral("Program Options"));
    dialog->RegisterPage([&settings](QWidget* frame) { return new IntegrationPage(settings, frame); },
                         QStringLiteral("Integration"), QStringLiteral("Integration Options"));
    dialog->SetDialogTitle(QStringLiteral("Quillet Options"));
    dialog->SetBannerLogo(QStringLiteral("Quillet"));
    return dialog;
}

bool RunOptionsDlg(QWidget* parent, SettingsStore& settings)
{
    // The temporary dialog lives until the comparison is done.
    return MakeOptionsDialog(parent, settings, {})->exec() == QDialog::Accepted;
}

} // namespace quillet::ui
