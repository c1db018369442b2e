// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/requestguard.h"

#include <algorithm>

namespace quillet {

namespace {

// Feed moves bytes through two states: while m_bodyLeft is above zero they are skipped as body,
// otherwise they gather in m_head until a blank line, when HeadEnded reads the head and sets the
// next m_bodyLeft. This state lives between calls, so a head or body may arrive in pieces. Once
// m_refused is set, later calls take nothing and return false.
std::string Lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

bool RequestGuard::Feed(std::string_view data)
{
    while (!m_refused && !data.empty()) {
        if (m_bodyLeft > 0) {
            // With 10 body bytes left and 4 in data, 4 are taken and 6 stay due for the next call.
            const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(m_bodyLeft, data.size()));
            m_bodyLeft -= taken;
            data.remove_prefix(taken);
            continue;
        }
        m_head += data.front();
        data.remove_prefix(1);
        if (m_head.size() > kMaxHead)
            m_refused = true;
        else if (m_head.ends_with("\r\n\r\n") || m_head.ends_with("\n\n"))
            m_refused = !HeadEnded();
    }
    return !m_refused;
}

// Reads the body's length from the header that has just ended; false for a body not to be taken.
bool RequestGuard::HeadEnded()
{
    const std::string head = Lowered(m_head);
    m_head.clear();
    std::size_t at = 0;
    while (at < head.size()) {
        auto end = head.find('\n', at);
        if (end == std::string::npos)
            end = head.size();
        const std::string_view line(head.data() + at, end - at);
        at = end + 1;
        if (line.starts_with("transfer-encoding:"))
            return false;
        if (!line.starts_with("content-length:"))
            continue;
        std::uint64_t length = 0;
        for (const char c : line.substr(15)) {
            if (c == ' ' || c == '\t' || c == '\r')
                continue;
            // Testing the limit before each digit keeps length at or below 65536 * 10 + 9, so a
            // long run of digits cannot overflow it.
            if (c < '0' || c > '9' || length > kMaxBody)
                return false;
            length = length * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (length > kMaxBody)
            return false;
        m_bodyLeft = length;
    }
    return true;
}

} // namespace quillet
