// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/webaddress.h"

#include <QHostAddress>

namespace quillet {

// Turns a listening address given as text into a host and port, tells whether that host is
// loopback, and builds the page's URL from it; malformed text gives no endpoint.
std::optional<WebEndpoint> ParseWebEndpoint(const std::string& text)
{
    WebEndpoint endpoint;
    std::string port = text;
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        std::string host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        QHostAddress address;
        if (host.empty() || !address.setAddress(QString::fromStdString(host)))
            return std::nullopt;
        endpoint.host = host;
        endpoint.hostNamed = true;
    }
    // At most five digits keep std::stoi in range: 99999 still converts, and the check against
    // 65535 then refuses it.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    endpoint.port = std::stoi(port);
    if (endpoint.port > 65535)
        return std::nullopt;
    return endpoint;
}

bool WebEndpoint::LoopbackOnly() const
{
    return QHostAddress(QString::fromStdString(host)).isLoopback();
}

std::string WebEndpoint::Url(int boundPort) const
{
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(boundPort) + "/";
}

} // namespace quillet
