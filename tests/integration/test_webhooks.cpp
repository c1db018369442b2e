// SPDX-License-Identifier: GPL-3.0-or-later
// Webhook delivery against a receiver on 127.0.0.1, with short limits and delays.
#include "integration/webhooks.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

namespace quillet::test {
namespace {

using namespace std::chrono_literals;

// Qt allows one application object per process and needs it for its event loop. It is made at the
// first call and shared by the tests from then on.
QCoreApplication& App()
{
    // QCoreApplication keeps referring to argc and argv for its whole life, so they have to be
    // static like the object itself.
    static int argc = 1;
    static char name[] = "test_integration";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The member order matters: the constructor builds the command from portFile and log, which need
// work first. Destruction runs backwards, so program goes before the directory it writes to.
struct Receiver {
    TempDir work;
    std::string portFile = work.File("port");
    std::string log = work.File("received");
    BackgroundProgram program;
    std::string port;

    // The exec makes the shell replace itself with Python, so no shell stays between the test and
    // the receiver. The mode goes in unquoted, and an empty one adds no argument.
    explicit Receiver(const std::string& mode = "")
        : program("exec python3 " QUILLET_PROJECT_DIR "/tests/data/integration/receiver.py '" + portFile + "' '" + log
                      + "' " + mode,
                  work.File("out"))
    {
        // Waits for the port file for up to 500 times 10 ms, about 5 s, since the port is known
        // only once the receiver has written it.
        for (int i = 0; i < 500 && !Exists(portFile); ++i)
            std::this_thread::sleep_for(10ms);
        port = ReadFile(portFile);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port + path; }
    // The statuses answered to requests at `path`, in order.
    std::vector<int> Answers(const std::string& path) const
    {
        std::vector<int> answers;
        // No log yet means that no answer has been recorded, which is an empty list and not an
        // error. The file is read anew at each call, so tests can poll it.
        const std::string text = Exists(log) ? ReadFile(log) : "";
        std::size_t at = 0;
        while (at < text.size()) {
            const auto end = text.find('\n', at);
            const QJsonObject line =
                QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(at, end - at))).object();
            at = end + 1;
            if (line["path"].toString().toStdString() == path)
                answers.push_back(line["status"].toInt());
        }
        return answers;
    }
};

// Runs the event loop until `done` holds or the limit has passed.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    App();
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so a condition met by the last batch of events still counts
    // when the limit has just passed.
    return done();
}

TEST(Webhooks, AReceiverThatFailsTwiceGetsTheEventOnce)
{
    App();
    const Receiver receiver;
    ASSERT_FALSE(receiver.port.empty());
    std::vector<std::string> failures;
    // Each attempt may take 500 ms, and the two delays allow two retries: three attempts in all,
    // just enough for a receiver that fails twice.
    Webhooks hooks({500ms, {50ms, 100ms}}, [&](const std::string& line) { failures.push_back(line); });
    hooks.Post(receiver.Url("/flaky"), "", "{\"event\":\"set-done\"}");
    // Post returns before the delivery is done; the rest happens while RunUntil runs the event
    // loop.
    EXPECT_FALSE(hooks.Idle());
    ASSERT_TRUE(RunUntil([&] { return hooks.Idle(); }, 5s));
    EXPECT_EQ(receiver.Answers("/flaky"), (std::vector<int>{500, 500, 200}));
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST(Webhooks, ASilentReceiverDelaysNoOtherAndIsGivenUpAfterThreeAttempts)
{
    App();
    const Receiver receiver;
    std::vector<std::string> failures;
    Webhooks hooks({200ms, {50ms, 100ms}}, [&](const std::string& line) { failures.push_back(line); });
    const std::string header = "X-Token: very-secret";
    // One call with two addresses separated by a space: the event goes to both, and the silent one
    // must not hold up the other.
    for (int i = 0; i < 3; ++i)
        hooks.Post(receiver.Url("/hang") + " " + receiver.Url("/ok"), header, "{\"n\":" + std::to_string(i) + "}");
    // Every event reaches /ok before /hang has been given up on for the first (0.75 s at least).
    ASSERT_TRUE(RunUntil([&] { return receiver.Answers("/ok").size() == 3; }, 5s));
    EXPECT_TRUE(failures.empty());
    // Three events at /hang, three attempts each at 0.2 s with the delays between.
    ASSERT_TRUE(RunUntil([&] { return hooks.Idle(); }, 8s));
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0], "Webhook to " + receiver.Url("/hang") + " failed after 3 attempts: no answer within 0.20 s");
    // The header value may hold a token, so it must not show up in a line meant for the log or the
    // user.
    for (const std::string& line : failures)
        EXPECT_EQ(line.find("very-secret"), std::string::npos);
}

TEST(Webhooks, ACertificateNoOneVouchesForIsRefused)
{
    App();
    const Receiver receiver("tls");
    ASSERT_FALSE(receiver.port.empty());
    std::vector<std::string> failures;
    // Without delays there is no retry, hence the single attempt named in the failure below.
    Webhooks hooks({2s, {}}, [&](const std::string& line) { failures.push_back(line); });
    hooks.Post("https://127.0.0.1:" + receiver.port + "/ok", "Authorization: Bearer never-sent", "{}");
    ASSERT_TRUE(RunUntil([&] { return hooks.Idle(); }, 5s));
    // The TLS handshake fails before any HTTP is sent, so neither the body nor the Authorization
    // header leaves the sender.
    EXPECT_TRUE(receiver.Answers("/ok").empty()) << "nothing was posted";
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("failed after 1 attempts"), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("SSL"), std::string::npos) << failures[0];
}

TEST(Webhooks, GoingWhileARequestWaitsTellsNobody)
{
    App();
    const Receiver receiver;
    int told = 0;
    {
        // Held by pointer in an inner block so that it is destroyed while /hang still waits. The
        // limit of 5 s is far beyond the 100 ms run below, so the end cannot come from a timeout.
        auto hooks = std::make_unique<Webhooks>(WebhookTimings{5s, {}}, [&](const std::string&) { ++told; });
        hooks->SetIdleHook([&] { ++told; });
        hooks->Post(receiver.Url("/hang"), "", "{}");
        RunUntil([] { return false; }, 100ms);
    }
    // Gives events left over from the destroyed object a chance to run; one that still called back
    // would raise the counter.
    RunUntil([] { return false; }, 50ms);
    EXPECT_EQ(told, 0);
}

TEST(Webhooks, SettingsThatCannotBeUsedAreSaidAndNothingIsSent)
{
    App();
    struct Case {
        std::string urls;
        std::string header;
        std::string said;
    };
    const Case cases[] = {
        {"ftp://127.0.0.1/x", "", "WebhookUrls: ftp://127.0.0.1/x is not an http:// or https:// address"},
        {"http://user:pw@/x", "", "is not an http:// or https:// address"},
        {"http://127.0.0.1:9/x", "no colon secret", "WebhookHeader is not of the form \"Name: value\""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> failures;
        Webhooks hooks({300ms, {10ms, 10ms}}, [&](const std::string& line) { failures.push_back(line); });
        hooks.Post(c.urls, c.header, "{}");
        // Checked without running the event loop: unusable settings are refused within Post
        // itself, and no request is left pending.
        EXPECT_TRUE(hooks.Idle());
        ASSERT_EQ(failures.size(), 1u) << c.urls;
        EXPECT_NE(failures[0].find(c.said), std::string::npos) << failures[0];
        // The refusal may quote the setting's name or a harmless address, but not the header's
        // text or the password inside an address.
        EXPECT_EQ(failures[0].find("secret"), std::string::npos) << failures[0];
        EXPECT_EQ(failures[0].find("pw"), std::string::npos) << failures[0];
    }
}

} // namespace
} // namespace quillet::test
