// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/webservice.h"

#include "web/webapi.h"
#include "web/webfrontend.h"
#include "web/webserver.h"
#include "web/webtoken.h"

namespace quillet {

// Ties the API, the server and the front-end together for one session. Start loads the token,
// opens the server and only then hooks the front-end to it, so a failed start leaves no callbacks
// behind. Stop undoes this in reverse and does nothing when no server is running.
WebService::WebService(Session& session, WebFrontEnd& frontEnd, SettingsStore& settings)
    : m_frontEnd(frontEnd)
    , m_api(std::make_unique<WebApi>(session, frontEnd, settings))
{
}

WebService::~WebService()
{
    Stop();
}

bool WebService::Start(const WebEndpoint& endpoint, const std::string& tokenPath, std::string& why)
{
    const auto token = LoadOrCreateWebToken(tokenPath, why);
    if (!token)
        return false;
    m_server = std::make_unique<WebServer>(*m_api, *token);
    if (!m_server->Start(endpoint, why)) {
        m_server.reset();
        return false;
    }
    m_endpoint = endpoint;
    WebServer* server = m_server.get();
    // Greeting and state are produced on demand through `this`, so the service must outlive these
    // callbacks.
    m_server->SetGreeting([this] { return m_api->HelloJson(); });
    m_frontEnd.SetStateSource([this] { return m_api->StateJson(); });
    m_frontEnd.SetPublisher([server](const std::string& json) { server->Publish(json); },
                            [server] { return server->Browsers(); });
    return true;
}

std::string WebService::Url() const
{
    return m_server ? m_endpoint.Url(m_server->Port()) : std::string();
}

void WebService::Stop()
{
    if (!m_server)
        return;
    // The publisher holds a bare pointer to the server, so it has to be cleared before the server
    // is destroyed.
    m_frontEnd.SetPublisher({}, {});
    m_frontEnd.SetStateSource({});
    m_server->Stop();
    m_server.reset();
}

std::optional<std::string> WebUrlWithToken(const std::string& address, const std::string& tokenPath, std::string& why)
{
    const auto endpoint = ParseWebEndpoint(address);
    if (!endpoint) {
        why = "not an address: " + address + " (give [ADDRESS:]PORT)";
        return std::nullopt;
    }
    const auto token = LoadOrCreateWebToken(tokenPath, why);
    if (!token)
        return std::nullopt;
    // No server is running here to ask, so the port comes from the address text.
    return endpoint->Url(endpoint->port) + "?token=" + *token;
}

} // namespace quillet
