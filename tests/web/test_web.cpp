// SPDX-License-Identifier: GPL-3.0-or-later
// The web layer's parts that need no running program: addresses, the token and its file, and the
// front-end's row ids, forwarding and questions.
#include "support/tempdir.h"
#include "web/webaddress.h"
#include "web/webfrontend.h"
#include "web/webtoken.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <filesystem>
#include <sys/stat.h>

namespace quillet::test {
namespace {

TEST(WebEndpoint, ParsesPortsAndAddresses)
{
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
        bool loopback;
    };
    const Case cases[] = {
        {"8642", true, "127.0.0.1", 8642, true},
        {"0", true, "127.0.0.1", 0, true},
        {"127.0.0.1:8642", true, "127.0.0.1", 8642, true},
        {"0.0.0.0:80", true, "0.0.0.0", 80, false},
        {"[::1]:8642", true, "::1", 8642, true},
        {"192.168.1.5:8642", true, "192.168.1.5", 8642, false},
        {"", false, "", 0, false},
        {"65536", false, "", 0, false},
        {"localhost:8642", false, "", 0, false},
        {":8642", false, "", 0, false},
        {"127.0.0.1:", false, "", 0, false},
        {"-1", false, "", 0, false},
        {"86 42", false, "", 0, false},
    };
    for (const Case& c : cases) {
        const auto endpoint = ParseWebEndpoint(c.text);
        ASSERT_EQ(endpoint.has_value(), c.valid) << c.text;
        if (!c.valid)
            continue;
        EXPECT_EQ(endpoint->host, c.host) << c.text;
        EXPECT_EQ(endpoint->port, c.port) << c.text;
        EXPECT_EQ(endpoint->LoopbackOnly(), c.loopback) << c.text;
    }
    EXPECT_EQ(ParseWebEndpoint("[::1]:8642")->Url(8642), "http://[::1]:8642/");
    EXPECT_EQ(ParseWebEndpoint("8642")->Url(4000), "http://127.0.0.1:4000/");
}

TEST(WebToken, IsMadeOnceKeptPrivateAndComparedWhole)
{
    TempDir dir;
    const std::string path = WebTokenPath(dir.File("sub/Quillet.conf"));
    EXPECT_EQ(path, dir.File("sub/quillet-web-token"));
    std::string why;
    const auto token = LoadOrCreateWebToken(path, why);
    ASSERT_TRUE(token) << why;
    EXPECT_EQ(token->size(), 64u);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(LoadOrCreateWebToken(path, why), token) << "the same token at the next start";

    TempDir other;
    const auto second = LoadOrCreateWebToken(WebTokenPath(other.File("Quillet.conf")), why);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *token);

    // A file others could read is narrowed; one that holds no token is refused, never replaced.
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(LoadOrCreateWebToken(path, why), token);
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    WriteFile(path, "short\n");
    EXPECT_FALSE(LoadOrCreateWebToken(path, why));
    EXPECT_EQ(ReadFile(path), "short\n");

    EXPECT_TRUE(SameToken(*token, *token));
    EXPECT_FALSE(SameToken(token->substr(0, 63), *token));
    EXPECT_FALSE(SameToken(*token + "0", *token));
    EXPECT_FALSE(SameToken("", ""));
    std::string flipped = *token;
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    EXPECT_FALSE(SameToken(flipped, *token));
}

// What the console front-end was told.
struct FakeConsole : FrontEnd, MainListObserver {
    std::vector<std::string> calls;
    std::optional<std::string> terminalAnswer = std::string("typed");
    void SetGoState(ControllerState) override { calls.push_back("go"); }
    void SetStatusText(const std::string& text, bool) override { calls.push_back("status " + text); }
    void ShowMessageBox(const std::string& text, const std::string&) override { calls.push_back("box " + text); }
    AskAnswer Ask(const AskRequest&) override { return {true, 2, false}; }
    std::optional<std::string> AskPassword(const std::string&, int) override
    {
        calls.push_back("terminal password");
        return terminalAnswer;
    }
    void Beep() override {}
    void CloseProgram() override {}
    void StatusChanged(int row) override { calls.push_back("row status " + std::to_string(row)); }
    void RowAboutToBeRemoved(int row) override { calls.push_back("row gone " + std::to_string(row)); }
};

std::unique_ptr<WorkSet> Set(const std::string& name)
{
    return MakeWorkSet(name, "/dl/", "/dl", {}, {});
}

class WebFrontEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            m_app = std::make_unique<QCoreApplication>(argc, argv);
        m_web.Attach(m_list);
        m_list.SetObserver(&m_web);
        m_web.SetPublisher([this](const std::string& json) { events.push_back(json); }, [this] { return browsers; });
    }

    std::unique_ptr<QCoreApplication> m_app;
    FakeConsole console;
    WebFrontEndOptions options{false, [] { return 1; }};
    WebFrontEnd m_web{console, &console, options};
    MainList m_list;
    std::vector<std::string> events;
    int browsers = 0;
};

TEST_F(WebFrontEndTest, RowIdsStayWithTheirRowsAndAreNeverReused)
{
    m_list.Append(Set("a.sfv"));
    m_list.Append(Set("b.sfv"));
    m_list.Append(Set("c.sfv"));
    const auto a = m_web.RowId(0), b = m_web.RowId(1), c = m_web.RowId(2);
    EXPECT_NE(a, b);
    m_list.Remove(1);
    EXPECT_EQ(m_web.RowOf(b), -1);
    EXPECT_EQ(m_web.RowOf(a), 0);
    EXPECT_EQ(m_web.RowOf(c), 1);
    m_list.Append(Set("b.sfv")); // the same name again is another row
    EXPECT_NE(m_web.RowId(2), b);
    EXPECT_EQ(m_web.RowOf(0), -1);
    EXPECT_EQ(m_web.RowId(7), 0u);
    EXPECT_NE(m_web.RowJson(1).find("\"name\":\"c.sfv\""), std::string::npos);
    // The console hears the rows as before.
    EXPECT_NE(std::find(console.calls.begin(), console.calls.end(), "row gone 1"), console.calls.end());
}

TEST_F(WebFrontEndTest, EverythingReachesTheConsoleToo)
{
    m_web.SetStatusText("Processing", true);
    m_web.ShowMessageBox("Invalid directory.", "Error");
    EXPECT_EQ(console.calls, (std::vector<std::string>{"status Processing", "box Invalid directory."}));
    EXPECT_EQ(m_web.PromptsJson(), "[]") << "no browser: no box in the page";
    browsers = 1;
    m_web.ShowMessageBox("Disk space low.", "Quillet");
    EXPECT_NE(m_web.PromptsJson().find("Disk space low."), std::string::npos);
}

TEST_F(WebFrontEndTest, PasswordQuestionsGoToTheTerminalOnlyWithoutABrowser)
{
    WebFrontEnd terminal(console, &console, WebFrontEndOptions{true, [] { return 1; }});
    EXPECT_EQ(terminal.AskPassword("Enter password", 127), "typed");
    EXPECT_EQ(console.calls.back(), "terminal password");

    // No terminal, no browser: the question waits in the page, then counts as no password given.
    console.calls.clear();
    EXPECT_EQ(m_web.AskPassword("Enter password", 127), std::string());
    EXPECT_TRUE(console.calls.empty());
    EXPECT_EQ(m_web.PromptsJson(), "[]");
}

TEST_F(WebFrontEndTest, TheAnswerInThePageEndsTheQuestion)
{
    browsers = 1;
    struct Case {
        const char* name;
        std::string password;
        bool cancel;
        std::optional<std::string> expected;
    };
    const Case cases[] = {{"answer", "s3cret", false, std::string("s3cret")},
                          {"cancel", "", true, std::nullopt},
                          {"empty", "", false, std::string()}};
    for (const Case& c : cases) {
        std::uint64_t id = 0;
        QTimer::singleShot(0, [&] {
            const std::string open = m_web.PromptsJson();
            id = std::stoull(open.substr(open.find("\"id\":") + 5));
            const WebFrontEnd::PromptAnswer answer{c.password, c.cancel};
            EXPECT_EQ(m_web.AnswerPrompt(id + 100, answer), WebFrontEnd::Answer::Unknown);
            EXPECT_EQ(m_web.AnswerPrompt(id, {std::string(200, 'x')}), WebFrontEnd::Answer::Invalid);
            EXPECT_EQ(m_web.AnswerPrompt(id, answer), WebFrontEnd::Answer::Taken);
            EXPECT_EQ(m_web.AnswerPrompt(id, answer), WebFrontEnd::Answer::Unknown);
        });
        EXPECT_EQ(m_web.AskPassword("Enter password", 127), c.expected) << c.name;
        EXPECT_EQ(m_web.PromptsJson(), "[]") << c.name;
        for (const std::string& event : events)
            EXPECT_EQ(event.find("s3cret"), std::string::npos) << "a password is never sent back";
    }
}

TEST_F(WebFrontEndTest, TheVerifyOnlyQuestionIsAskedInThePageWhileABrowserIsThere)
{
    const AskRequest request{" Go", "Do you want to verify files only?", "&Yes", "&No"};
    EXPECT_EQ(m_web.Ask(request).chosenButton, 2) << "no browser: the console's answer";

    browsers = 1;
    struct Case {
        const char* name;
        WebFrontEnd::PromptAnswer answer;
        bool ok;
        int button;
        bool dontAskAgain;
    };
    const Case cases[] = {{"yes", {"", false, 1, false}, true, 1, false},
                          {"no, do not ask again", {"", false, 2, true}, true, 2, true},
                          {"cancel", {"", true, 0, true}, false, 0, false}};
    for (const Case& c : cases) {
        QTimer::singleShot(0, [&] {
            const std::string open = m_web.PromptsJson();
            EXPECT_NE(open.find("\"firstButton\":\"&Yes\""), std::string::npos) << open;
            const std::uint64_t id = std::stoull(open.substr(open.find("\"id\":") + 5));
            EXPECT_EQ(m_web.AnswerPrompt(id, {"", false, 3, false}), WebFrontEnd::Answer::Invalid);
            EXPECT_EQ(m_web.AnswerPrompt(id, c.answer), WebFrontEnd::Answer::Taken);
        });
        const AskAnswer answer = m_web.Ask(request);
        EXPECT_EQ(answer.ok, c.ok) << c.name;
        EXPECT_EQ(answer.chosenButton, c.button) << c.name;
        EXPECT_EQ(answer.dontAskAgain, c.dontAskAgain) << c.name;
    }
    // Nobody answers in time: Cancel.
    EXPECT_FALSE(m_web.Ask(request).ok);
    EXPECT_EQ(m_web.PromptsJson(), "[]");
}

} // namespace
} // namespace quillet::test
