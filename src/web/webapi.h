// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

namespace quillet {

class Session;
class SettingsStore;
class WebFrontEnd;

// The API behind /api/v1/: each call reads or drives the session as the window's controls do and
// answers with one JSON object and a status. Knows nothing of HTTP, tokens or sockets.
class WebApi {
public:
    struct Result {
        int status = 200;
        std::string json;
    };

    WebApi(Session& session, WebFrontEnd& frontEnd, SettingsStore& settings);

    // `path` is what follows /api/v1/, split at '/'; `body` the request's JSON (POST only).
    Result Get(const std::vector<std::string>& path) const;
    Result Post(const std::vector<std::string>& path, const std::string& body);

    std::string StateJson() const;
    std::string SetsJson() const;
    // Every row, as a JSON array.
    std::string RowsJson() const;
    // What a browser hears first on the event stream: the state and every row.
    std::string HelloJson() const;

private:
    Result Details(const std::string& id) const;
    Result RowCommand(const std::string& id, const std::string& command);
    Result SetMonitorDir(const std::string& body);
    Result AnswerPrompt(const std::string& id, const std::string& body);
    int RowOf(const std::string& id) const;
    // Runs a command from the event loop, once the request that asked for it has been answered.
    void Later(std::function<void()> command);

    Session& m_session;
    WebFrontEnd& m_frontEnd;
    SettingsStore& m_settings;
    QObject m_context; // commands left for later go with the API
};

} // namespace quillet
