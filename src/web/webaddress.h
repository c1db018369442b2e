// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace quillet {

// Where the web page is served: "[ADDRESS:]PORT", the address 127.0.0.1 unless one is named
// ("0.0.0.0:8642", "[::1]:8642"). Port 0 takes any free port.
struct WebEndpoint {
    std::string host = "127.0.0.1";
    int port = 0;
    bool hostNamed = false;
    // Only the machine itself can reach it.
    bool LoopbackOnly() const;
    // "http://HOST:PORT/" with the port actually in use.
    std::string Url(int boundPort) const;
};

std::optional<WebEndpoint> ParseWebEndpoint(const std::string& text);

} // namespace quillet
