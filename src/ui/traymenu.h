// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace quillet::ui {

// What a tray icon can show as its tooltip, in characters.
inline constexpr int kTrayTipLimit = 127;

// The status text as the tray's tooltip: cut to kTrayTipLimit characters, never inside a character
// made of two UTF-16 units.
QString TrayTip(const QString& status);

enum class TrayCommand { Open, Go, Options, About, Exit };

// The tray icon's menu: "Open &Quillet" (the default, in bold), the Go item, "&Options", "&About" and
// "E&xit", with separators as the window's own menus group them. Each item runs `run`.
QMenu* BuildTrayMenu(QWidget* parent, const QString& goCaption, std::function<void(TrayCommand)> run);

// The Go item of a menu BuildTrayMenu made; it reads as the Go button does.
QAction* TrayGoItem(QMenu* menu);

} // namespace quillet::ui
