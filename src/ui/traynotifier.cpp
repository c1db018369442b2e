// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/traynotifier.h"

#include "ui/trayicon.h"

namespace quillet::ui {

namespace {

// Adapts the tray icon to the Notifier interface and chains two notifiers, the second being tried
// only when the first is absent or fails. Notify() leaves `why` alone on success.
// TrayMessageNotifier holds only a reference, so the TrayIcon must outlive it.
class TrayMessageNotifier : public Notifier {
public:
    explicit TrayMessageNotifier(TrayIcon& tray)
        : m_tray(tray)
    {
    }
    bool Notify(const std::string& summary, const std::string& body, std::string& why) override
    {
        if (m_tray.ShowMessage(QString::fromUtf8(summary), QString::fromUtf8(body)))
            return true;
        why = "the tray icon is not shown or takes no messages";
        return false;
    }

private:
    TrayIcon& m_tray;
};

} // namespace

FallbackNotifier::FallbackNotifier(std::unique_ptr<Notifier> first, std::unique_ptr<Notifier> second)
    : m_first(std::move(first))
    , m_second(std::move(second))
{
}

bool FallbackNotifier::Notify(const std::string& summary, const std::string& body, std::string& why)
{
    std::string firstWhy;
    if (m_first && m_first->Notify(summary, body, firstWhy))
        return true;
    std::string secondWhy;
    if (m_second && m_second->Notify(summary, body, secondWhy))
        return true;
    // The separator comes only with a second reason: "a" and "b" give "a; b", "a" alone stays "a".
    why = firstWhy + (secondWhy.empty() ? "" : "; " + secondWhy);
    return false;
}

void FallbackNotifier::SetDefaultAction(std::function<void()> action)
{
    if (m_first)
        m_first->SetDefaultAction(action);
    // The first notifier was given a copy, so the action is still whole when it is moved here.
    if (m_second)
        m_second->SetDefaultAction(std::move(action));
}

std::unique_ptr<Notifier> MakeTrayMessageNotifier(TrayIcon& tray)
{
    return std::make_unique<TrayMessageNotifier>(tray);
}

} // namespace quillet::ui
