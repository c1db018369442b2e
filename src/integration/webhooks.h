// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QObject;

namespace quillet {

struct WebhookTimings {
    std::chrono::milliseconds attemptLimit{10000};
    // Before the second and the third attempt.
    std::vector<std::chrono::milliseconds> retryDelays{std::chrono::seconds(5), std::chrono::seconds(20)};
};

// Posts JSON events to the user's addresses from the UI thread's event loop, never blocking it.
// Each address gets its events one after another, in order; a slow or silent address holds up
// nobody else. Certificates are checked by the system's TLS, redirects are not followed, and an
// attempt that does not end within the limit is abandoned. A header given is sent with every
// request and appears in no line.
class Webhooks {
public:
    // `failed` gets one line for an event that could not be delivered after every attempt, and for
    // a setting that cannot be used; `traced` each failed attempt.
    Webhooks(WebhookTimings timings, std::function<void(const std::string&)> failed);
    ~Webhooks();
    Webhooks(const Webhooks&) = delete;
    Webhooks& operator=(const Webhooks&) = delete;

    // `urls` as the setting holds them (separated by spaces), `header` as "Name: value".
    void Post(const std::string& urls, const std::string& header, const std::string& json);
    // No event waits or is on its way.
    bool Idle() const;
    // Called each time the last event on its way has been settled.
    void SetIdleHook(std::function<void()> hook) { m_idle = std::move(hook); }

private:
    struct Delivery;
    struct Target;

    void Next(Target& target);
    void Attempt(Target& target);
    void Settled(Target& target, bool delivered, const std::string& why);

    WebhookTimings m_timings;
    std::function<void(const std::string&)> m_failed;
    std::function<void()> m_idle;
    std::unique_ptr<QObject> m_context; // owns the network access and every timer
    QNetworkAccessManager* m_network = nullptr;
    std::map<std::string, std::unique_ptr<Target>> m_targets;
};

// The address without user name and password, for lines about it.
std::string ShownUrl(const std::string& url);

} // namespace quillet
