// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A private settings file per test and a way to show a page of the running dialog.
#include "app/settingsstore.h"
#include "dialogtest.h"
#include "platform/settingsfile.h"

#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>
#include <optional>
#include <string>

namespace quillet::test {

class OptionsFixture {
public:
    OptionsFixture()
        : m_path((m_dir.path() + QStringLiteral("/Quillet.conf")).toStdString())
        , m_settings(m_path)
    {
    }

    SettingsStore& Settings() { return m_settings; }
    // The raw stored text; nothing when the value was never written.
    std::optional<std::string> Stored(const char* name) const { return SettingsFile(m_path).ReadText(name); }

private:
    QTemporaryDir m_dir;
    std::string m_path;
    SettingsStore m_settings;
};

inline void ShowPage(QWidget* dialog, const QString& label)
{
    auto* tree = Child<QTreeWidget>(dialog, "pageTree");
    const QList<QTreeWidgetItem*> items = tree->findItems(label, Qt::MatchExactly | Qt::MatchRecursive);
    if (!items.isEmpty())
        tree->setCurrentItem(items.front());
}

} // namespace quillet::test
