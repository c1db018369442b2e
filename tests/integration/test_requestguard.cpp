// SPDX-License-Identifier: GPL-3.0-or-later
// What the metrics endpoint lets through to the HTTP server.
#include "integration/requestguard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet::test {
namespace {

// The guard judges a byte stream, not single requests, so pieces may end in mid-line and several
// requests may follow each other.
TEST(RequestGuard, BodiesAndEndlessHeadersEndTheConnection)
{
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* what;
        std::vector<std::string> pieces; // fed one after another
        bool kept;
    };
    // The accepted body is exactly the 6 bytes declared, so the next GET starts where the guard
    // expects a new head. The refused bodies are not even sent: their headers alone end the
    // connection.
    const Case cases[] = {
        {"a plain GET", {get}, true},
        {"requests one after another", {get, get, get}, true},
        {"a GET split anywhere", {"GET /met", "rics HTTP/1.1\r", "\nHost: x\r\n\r", "\n", get}, true},
        {"a small body, which the server refuses", {"GET /metrics HTTP/1.1\r\nContent-Length: 6\r\n\r\na body", get}, true},
        {"a declared body over the limit", {"POST /metrics HTTP/1.1\r\ncontent-LENGTH: 65537\r\n\r\n"}, false},
        {"a length too long to be a number", {"GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n"}, false},
        {"a length that is not a number", {"GET / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n"}, false},
        {"a chunked body", {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"}, false},
        {"a header that never ends", {"GET / HTTP/1.1\r\nX: " + std::string(RequestGuard::kMaxHead, 'a')}, false},
    };
    for (const Case& c : cases) {
        // A guard carries state from one Feed to the next, so each case needs a fresh one.
        RequestGuard guard;
        bool kept = true;
        // Feed stands left of the && so that it runs for each piece, even after a refusal; once
        // false, the result stays false.
        for (const std::string& piece : c.pieces)
            kept = guard.Feed(piece) && kept;
        EXPECT_EQ(kept, c.kept) << c.what;
    }
}

} // namespace
} // namespace quillet::test
