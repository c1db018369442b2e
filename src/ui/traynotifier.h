// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/notifier.h"

#include <memory>

namespace quillet::ui {

class TrayIcon;

// Tries the desktop's notification service first and, where it does not answer, the tray icon's
// message (which only a shown icon can give).
class FallbackNotifier : public Notifier {
public:
    FallbackNotifier(std::unique_ptr<Notifier> first, std::unique_ptr<Notifier> second);
    bool Notify(const std::string& summary, const std::string& body, std::string& why) override;
    void SetDefaultAction(std::function<void()> action) override;

private:
    std::unique_ptr<Notifier> m_first;
    std::unique_ptr<Notifier> m_second;
};

// Notifications as messages of the tray icon; they fail while the icon is not shown.
std::unique_ptr<Notifier> MakeTrayMessageNotifier(TrayIcon& tray);

} // namespace quillet::ui
