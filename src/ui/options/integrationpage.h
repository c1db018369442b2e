// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/options/optionspage.h"

#include <string>

class QCheckBox;
class QLineEdit;

namespace quillet {
class SettingsStore;
}

namespace quillet::ui {

// The user's pipeline: the programs run when a set or a pass is done, their time limit, the
// webhook addresses and header, and where metrics are served. A field is written back only when
// it was edited, so a stored value that is not UTF-8 survives an untouched OK. The header is a
// secret: shown masked unless the user asks to see it.
class IntegrationPage : public OptionsPage {
public:
    IntegrationPage(SettingsStore& settings, QWidget* parent);
    bool Validate() override;
    void Apply() override;

private:
    QLineEdit* AddField(const char* objectName, const QString& label, const std::string& value, const QString& hint);

    SettingsStore& m_settings;
    QLineEdit* m_setCommand = nullptr;
    QLineEdit* m_timeout = nullptr;
    QLineEdit* m_passCommand = nullptr;
    QLineEdit* m_urls = nullptr;
    QLineEdit* m_header = nullptr;
    QCheckBox* m_showHeader = nullptr;
    QLineEdit* m_metrics = nullptr;
    int m_rows = 0;
};

} // namespace quillet::ui
