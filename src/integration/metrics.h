// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QHttpServer;

namespace quillet {

// The counters of a run, written in the Prometheus text format (version 0.0.4).
class MetricsCounters {
public:
    void SetDone(const std::string& status, std::uint64_t verified, std::uint64_t repaired, std::uint64_t extracted);
    void PassStarted() { m_passRunning = true; }
    void PassDone(double seconds, double endTime);

    // `waiting`: the sets found and not yet processed at the time of the scrape.
    std::string Text(int waiting, const std::string& version) const;

private:
    std::map<std::string, std::uint64_t> m_sets;
    std::uint64_t m_verified = 0;
    std::uint64_t m_repaired = 0;
    std::uint64_t m_extracted = 0;
    bool m_passRunning = false;
    double m_lastPassEnd = 0;
    double m_passSeconds = 0;
    std::uint64_t m_passes = 0;
};

// "host:port" as the setting holds it: an IPv4 address, "[IPv6]", "localhost" or nothing (every
// address) before the colon. False, with the reason, when it cannot be read.
bool ParseListenAddress(const std::string& text, std::string& host, std::uint16_t& port, std::string& why);

// The HTTP endpoint: GET /metrics answers with the page `page` makes; every other path is 404,
// every other method on it 405, and a request that carries a body 413.
class MetricsServer {
public:
    explicit MetricsServer(std::function<std::string()> page);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Listens where `address` says; false with the reason. `loopback` tells whether only this
    // machine can reach it. Port 0 takes a free port, which Port() then gives.
    bool Listen(const std::string& address, bool& loopback, std::string& why);
    std::uint16_t Port() const { return m_port; }

private:
    std::function<std::string()> m_page;
    std::unique_ptr<QHttpServer> m_server;
    std::uint16_t m_port = 0;
};

} // namespace quillet
