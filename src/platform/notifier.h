// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quillet {

// A desktop notification: a one-line summary and a body, both UTF-8 texts of the program's own.
// UI thread only.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows the notification; false, with the reason in `why`, when none could be shown (no session
    // bus, no notification service, no answer in time).
    virtual bool Notify(const std::string& summary, const std::string& body, std::string& why) = 0;
    // What a click on a notification does (the desktop's default action); none unless set.
    virtual void SetDefaultAction(std::function<void()> /*action*/) {}
};

// Notifications through the freedesktop.org notification service on the session bus, or on the bus
// at `busAddress` when one is given. A newer notification replaces the one shown before it. Only
// the bus itself is asked while the caller waits; the service's answer comes later, so a slow
// service never holds the caller.
std::unique_ptr<Notifier> MakeDesktopNotifier(const std::string& busAddress = {});

} // namespace quillet
