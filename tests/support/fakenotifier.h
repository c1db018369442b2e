// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/notifier.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillet::test {

// What a fake notifier was asked to show; owned by the test, so it outlives the notifier.
struct NotifierLog {
    std::vector<std::string> shown; // "summary|body"
    bool failing = false;           // every call fails as with no notification service
    std::function<void()> action;   // what a click on the notification would do
};

class FakeNotifier : public Notifier {
public:
    explicit FakeNotifier(NotifierLog& log)
        : m_log(log)
    {
    }
    bool Notify(const std::string& summary, const std::string& body, std::string& why) override
    {
        m_log.shown.push_back(summary + "|" + body);
        if (m_log.failing)
            why = "org.freedesktop.DBus.Error.ServiceUnknown: nobody answers";
        return !m_log.failing;
    }
    void SetDefaultAction(std::function<void()> action) override { m_log.action = std::move(action); }

private:
    NotifierLog& m_log;
};

inline std::unique_ptr<Notifier> MakeFakeNotifier(NotifierLog& log)
{
    return std::make_unique<FakeNotifier>(log);
}

} // namespace quillet::test
