// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

// Watches the bytes of one HTTP connection before the server reads them, so that a peer cannot
// make the metrics endpoint hold a body or an endless header in memory: a header over kMaxHead
// bytes, a chunked body or a declared body over kMaxBody ends the connection. Small bodies pass to
// the server, which refuses them with an answer. Requests may follow each other on a connection.
class RequestGuard {
public:
    static constexpr std::size_t kMaxHead = 16 * 1024;
    static constexpr std::uint64_t kMaxBody = 64 * 1024;

    // False once the connection is to be dropped.
    bool Feed(std::string_view data);

private:
    bool HeadEnded();

    std::string m_head;
    std::uint64_t m_bodyLeft = 0;
    bool m_refused = false;
};

} // namespace quillet
