// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/options/folderpicker.h"
#include "ui/options/optionspage.h"

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace quillet {
class SettingsStore;
}

namespace quillet::ui {

// Where extracted files and moved extra files go: two directory templates, each with a browse
// button that starts from the template without its placeholders.
class DirsPage : public OptionsPage {
public:
    DirsPage(SettingsStore& settings, FolderPicker pickFolder, QWidget* parent);
    void Apply() override;

private:
    // An edit that gives back the stored bytes as long as its text is the one shown for them, so a
    // name that is not valid UTF-8 survives an untouched OK.
    struct TemplateEdit {
        QLineEdit* edit = nullptr;
        std::string stored;
        QString shown;
        std::string Value() const;
    };
    void AddRow(TemplateEdit& row, const char* name, const QString& label, const std::string& value);
    void Browse(TemplateEdit& row);

    SettingsStore& m_settings;
    FolderPicker m_pickFolder;
    TemplateEdit m_extract;
    TemplateEdit m_nonRar;
};

// What is deleted when a set is done, recursion, moving extra files.
class FilePage : public OptionsPage {
public:
    FilePage(SettingsStore& settings, QWidget* parent);
    void Apply() override;

private:
    SettingsStore& m_settings;
    QCheckBox* m_deleteWhenDone = nullptr;
    QCheckBox* m_useRecycleBin = nullptr;
    QCheckBox* m_deleteDirs = nullptr;
    QCheckBox* m_dirsRecycleBin = nullptr;
    QCheckBox* m_recurse = nullptr;
    QCheckBox* m_moveNonRar = nullptr;
};

// Priority, what to do when a pass is done, restart delay, version check, tray and focus.
class ProgramPage : public OptionsPage {
public:
    ProgramPage(SettingsStore& settings, std::function<void()> applyPriority, QWidget* parent);
    bool Validate() override;
    void Apply() override;

private:
    void UpdateRestartDelay();

    SettingsStore& m_settings;
    std::function<void()> m_applyPriority;
    QComboBox* m_priority = nullptr;
    QComboBox* m_doneScan = nullptr;
    QLabel* m_delayLabel = nullptr;
    QLineEdit* m_delay = nullptr;
    QLabel* m_seconds = nullptr;
    QComboBox* m_versionCheck = nullptr;
    QCheckBox* m_minToTray = nullptr;
    QCheckBox* m_closeToTray = nullptr;
    QCheckBox* m_keepInFocus = nullptr;
};

// Selects the first item, searching from the second and wrapping to the first, whose text begins
// with `stored` ignoring case; no selection when none does or `stored` is empty.
void SelectStoredText(QComboBox* list, const QString& stored);

// The restart delay as a C text-to-long conversion reads it: blanks, a sign, digits; else 0.
long ParseDelay(const std::string& text);

} // namespace quillet::ui
