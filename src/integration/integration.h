// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "control/sessionobserver.h"
#include "integration/metrics.h"
#include "integration/webhooks.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace quillet {

class CommandQueue;
class MainList;
class SettingsStore;

// The user's pipeline, watching the session: the program run when a set or a pass is done
// ("OnSetDoneCommand", "OnPassDoneCommand"), the webhooks ("WebhookUrls", "WebhookHeader") and
// the metrics endpoint ("MetricsAddress"). Settings are read at each event. UI thread only.
class Integration : public SessionObserver {
public:
    struct Timings {
        WebhookTimings webhooks;
    };

    Integration(SettingsStore& settings, MainList& list, Timings timings = {});
    ~Integration() override;
    Integration(const Integration&) = delete;
    Integration& operator=(const Integration&) = delete;

    // Lines for the user that belong to no set: a webhook that failed, a command line that cannot
    // be used, a pass command's output, the metrics warning. Standard error unless replaced.
    void SetNoticeHook(std::function<void(const std::string&)> hook) { m_notice = std::move(hook); }
    // Starts the metrics endpoint when "MetricsAddress" names one; says so (or why not) in a notice.
    void StartMetrics();
    std::uint16_t MetricsPort() const;
    // No program runs or waits and no webhook is on its way.
    bool Idle() const;
    // Calls `done` once Idle() holds (at once when it does now), or once no program runs or waits
    // and webhooks have had `webhookLimit` more to settle: an address that does not answer must
    // not hold an exit for its every retry of every event.
    void WhenIdle(std::function<void()> done, std::chrono::milliseconds webhookLimit);

    // SessionObserver
    void PassStarted(const std::string& monitorDir) override;
    void SetDone(const SetDoneEvent& event) override;
    void PassDone(const PassDoneEvent& event) override;

private:
    void Notice(const std::string& line);
    void RunCommand(const char* label, const std::string& commandLine, const std::string& key,
                    const std::map<char, std::string>& values, std::string directory,
                    std::vector<std::pair<std::string, std::string>> environment, std::string input);
    void CommandLine(const std::string& key, const std::string& line);
    void CheckIdle();
    int WaitingSets() const;

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    SettingsStore& m_settings;
    MainList& m_list;
    std::function<void(const std::string&)> m_notice;
    std::unique_ptr<CommandQueue> m_commands;
    int m_commandsPending = 0;
    Webhooks m_webhooks;
    MetricsCounters m_counters;
    std::unique_ptr<MetricsServer> m_metrics;
    std::vector<std::function<void()>> m_whenIdle;
    std::chrono::milliseconds m_webhookLimit{0};
    std::unique_ptr<QTimer> m_webhookGrace;
};

} // namespace quillet
