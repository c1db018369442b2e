#pragma once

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
};

// Notifications through the freedesktop.org notification service on the session bus, or on the bus
// at `busAddress` when one is given. A newer notification replaces the one shown before it.
std::unique_ptr<Notifier> MakeDesktopNotifier(const std::string& busAddress = {});

} // namespace quillet
