// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/traymenu.h"

#include <QAction>
#include <QMenu>

namespace quillet::ui {

// Shortens a status text for the tooltip and puts together the tray's menu, whose items all call
// one callback with their TrayCommand. TrayGoItem() finds the Go item by the object name
// BuildTrayMenu() gave it, so the two names must stay the same.
QString TrayTip(const QString& status)
{
    if (status.size() <= kTrayTipLimit)
        return status;
    int cut = kTrayTipLimit;
    // A high surrogate in the last place kept would lose its other half, so the cut moves from 127
    // to 126.
    if (status.at(cut - 1).isHighSurrogate())
        --cut;
    return status.left(cut);
}

QMenu* BuildTrayMenu(QWidget* parent, const QString& goCaption, std::function<void(TrayCommand)> run)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("trayMenu"));
    const auto item = [&](const QString& text, const char* name, TrayCommand command) {
        // Copies `run` and `command`, because the item is triggered after this function has
        // returned.
        QAction* action = menu->addAction(text, menu, [run, command] { run(command); });
        action->setObjectName(QString::fromUtf8(name));
        return action;
    };
    QAction* open = item(QStringLiteral("Open &Quillet"), "trayOpenAction", TrayCommand::Open);
    QFont bold = open->font();
    bold.setBold(true);
    open->setFont(bold);
    menu->setDefaultAction(open);
    menu->addSeparator();
    item(goCaption, "trayGoAction", TrayCommand::Go);
    menu->addSeparator();
    item(QStringLiteral("&Options"), "trayOptionsAction", TrayCommand::Options);
    item(QStringLiteral("&About"), "trayAboutAction", TrayCommand::About);
    menu->addSeparator();
    item(QStringLiteral("E&xit"), "trayExitAction", TrayCommand::Exit);
    return menu;
}

QAction* TrayGoItem(QMenu* menu)
{
    return menu ? menu->findChild<QAction*>(QStringLiteral("trayGoAction")) : nullptr;
}

} // namespace quillet::ui
