// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "web/webaddress.h"

#include <memory>
#include <optional>
#include <string>

namespace quillet {

class Session;
class SettingsStore;
class WebApi;
class WebFrontEnd;
class WebServer;

// The web page of a running session: its API, its server and its token, started together.
class WebService {
public:
    WebService(Session& session, WebFrontEnd& frontEnd, SettingsStore& settings);
    ~WebService();

    // Serves at `endpoint` with the token kept at `tokenPath` (made when missing); false with the
    // reason in `why`.
    bool Start(const WebEndpoint& endpoint, const std::string& tokenPath, std::string& why);
    // The page's address without its token.
    std::string Url() const;
    void Stop();

private:
    WebFrontEnd& m_frontEnd;
    std::unique_ptr<WebApi> m_api;
    std::unique_ptr<WebServer> m_server;
    WebEndpoint m_endpoint;
};

// The address to open: "http://HOST:PORT/?token=TOKEN" for the endpoint text `address`
// ("[ADDRESS:]PORT"); nothing, with the reason in `why`, when the address or the token is unusable.
std::optional<std::string> WebUrlWithToken(const std::string& address, const std::string& tokenPath, std::string& why);

} // namespace quillet
