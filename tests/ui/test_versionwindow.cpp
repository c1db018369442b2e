// SPDX-License-Identifier: GPL-3.0-or-later
// The new-version window against a local HTTP server: the texts for each document, the failures that
// leave the window empty, the time-out, the address rules, and the about box's link opening it.
#include "ui/dialogs/chyperlink.h"
#include "ui/dialogs/dialogtest.h"
#include "ui/version/newversiondlg.h"
#include "ui/version/webaccess.h"
#include "uitest.h"
#include "versionserver.h"

#include <QElapsedTimer>
#include <QPushButton>

#include <chrono>
#include <optional>

namespace quillet::test {

namespace {

using namespace std::chrono_literals;

const QByteArray kPath = "/site/projects/quillet/qltVersions.xml";
const QString kStars = QString(52, QLatin1Char('*'));
const QString kDownloadFailed = QStringLiteral("Error: Failed to download version information");

// The window's text once its check has ended; nothing when it did not end within 15 s.
std::optional<QString> CheckedText(const QString& address, std::chrono::milliseconds timeout = 5s)
{
    ui::NewVersionDlg dialog({address, QStringLiteral("1.24"), timeout}, nullptr);
    dialog.show();
    if (!QTest::qWaitFor([&] { return !dialog.CheckRunning(); }, 15000))
        return std::nullopt;
    return dialog.Text();
}

QByteArray Ok(const QByteArray& body)
{
    return VersionServer::Response(200, "OK", body);
}

} // namespace

class VersionWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The loopback server must be reached directly, whatever proxy the machine names.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
    }

    void documentsAndAnswers()
    {
        struct Case {
            const char* what;
            QByteArray response;
            QString expected;
        };
        const QByteArray newer = "<?xml version=\"1.0\"?>\n<Versions>\n"
                                 "  <Version number=\"1.26\">\nFaster repairs.\n"
                                 "Names with &lt;b&gt;tags&lt;/b&gt; show as typed.\n  </Version>\n"
                                 "  <Version number=\"1.25\">Fixed the tray.</Version>\n"
                                 "  <Version number=\"1.24\">This release.</Version>\n"
                                 "  <Version number=\"1.23\">Older.</Version>\n</Versions>\n";
        const Case cases[] = {
            {"newer versions", Ok(newer),
             "You are currently running v1.24\nThe latest version is v1.26\n\n" + kStars +
                 "\nVersion 1.26: \nFaster repairs.\nNames with <b>tags</b> show as typed.\n\n" + kStars +
                 "\nVersion 1.25: \nFixed the tray.\n\n"},
            {"equal version",
             Ok("<Versions><Version number=\"1.24\">This release.</Version>"
                "<Version number=\"1.23\">Older.</Version></Versions>"),
             "You are currently running the latest version of Quillet"},
            {"1.2 is compared as text",
             Ok("<Versions><Version number=\"1.2\">Old numbering.</Version>"
                "<Version number=\"1.1\">Older.</Version></Versions>"),
             "You are currently running v1.24\nThe latest version is v1.2\n\n" + kStars +
                 "\nVersion 1.2: \nOld numbering.\n\n" + kStars + "\nVersion 1.1: \nOlder.\n\n"},
            {"no Version element", Ok("<Versions><Note>none yet</Note></Versions>"), kDownloadFailed},
            {"Version without number", Ok("<Versions><Version>Notes.</Version></Versions>"), kDownloadFailed},
            {"malformed XML", Ok("<Versions><Version number=\"1.26\">Notes.</Versions>"), kDownloadFailed},
            {"broken after the versions", Ok("<Versions><Version number=\"1.24\"/></Versions><x"), kDownloadFailed},
            {"status 404", VersionServer::Response(404, "Not Found", newer), QString()},
            {"status 200 without a body", Ok(""), QString()},
            {"redirect to http", VersionServer::Response(302, "Found", "", "Location: /moved.xml\r\n"),
             "You are currently running the latest version of Quillet"},
            {"redirect to https",
             VersionServer::Response(302, "Found", "", "Location: https://127.0.0.1:PORT/moved.xml\r\n"), QString()},
        };
        for (const Case& c : cases) {
            VersionServer server;
            QVERIFY(server.Listening());
            server.responses[kPath] = QByteArray(c.response).replace("PORT", QByteArray::number(server.Port()));
            server.responses["/moved.xml"] = Ok("<Versions><Version number=\"1.24\"/></Versions>");
            // Host and path written together, as the program keeps the address.
            const auto text = CheckedText(QStringLiteral("127.0.0.1:%1").arg(server.Port()) + kPath);
            QVERIFY2(text.has_value(), c.what);
            QVERIFY2(*text == c.expected, qPrintable(QStringLiteral("%1: %2").arg(c.what, *text)));
            QVERIFY2(!server.requests.empty() &&
                         server.requests[0].startsWith("GET /site/projects/quillet/qltVersions.xml HTTP/1.1\r\n"),
                     c.what);
            // A redirect to another scheme is never followed: nothing else connects.
            QVERIFY2(server.connections == (QByteArray(c.what) == "redirect to http" ? 2 : 1), c.what);
        }
    }

    void silentServerEndsAtTheTimeOut()
    {
        VersionServer server;
        server.silent = true;
        QElapsedTimer clock;
        clock.start();
        const auto text = CheckedText(server.Url(QString::fromLatin1(kPath)), 300ms);
        QVERIFY(text.has_value());
        QCOMPARE(*text, QString());
        QCOMPARE(server.requests.size(), std::size_t(1));
        QVERIFY2(clock.elapsed() < 10000, "the time-out ends the transfer well before the test's limit");
    }

    void refusedConnectionLeavesTheWindowEmpty()
    {
        quint16 port = 0;
        {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        }
        const auto text = CheckedText(QStringLiteral("http://127.0.0.1:%1").arg(port) + kPath);
        QVERIFY(text.has_value());
        QCOMPARE(*text, QString());
    }

    // Only plain HTTP is ever requested, without credentials; other schemes fetch nothing.
    void addressRules()
    {
        struct Case {
            const char* address;
            const char* url;
        };
        const Case cases[] = {
            {"host.example/site/v.xml", "http://host.example/site/v.xml"},
            {"http://host.example:8080/v.xml", "http://host.example:8080/v.xml"},
            {"HTTP://host.example/v.xml", "http://host.example/v.xml"},
            {"http://user:secret@host.example/v.xml", "http://host.example/v.xml"},
            {"https://host.example/v.xml", ""},
            {"file:///etc/passwd", ""},
            {"ftp://host.example/v.xml", ""},
            {"/v.xml", ""},
        };
        for (const Case& c : cases)
            QVERIFY2(ui::HttpUrl(QString::fromLatin1(c.address)).toString() == QLatin1String(c.url), c.address);

        qunsetenv("QUILLET_VERSION_URL");
        QVERIFY(ui::VersionDocumentAddress().endsWith(QLatin1String("/site/projects/quillet/qltVersions.xml")));
        QVERIFY(!ui::VersionDocumentAddress().contains(QLatin1String("://")));
        qputenv("QUILLET_VERSION_URL", "http://mirror.example/v.xml");
        QCOMPARE(ui::VersionDocumentAddress(), QStringLiteral("http://mirror.example/v.xml"));
        qunsetenv("QUILLET_VERSION_URL");
    }

    // The about box's link opens the window on top of it and turns visited.
    void aboutLinkOpensTheWindow()
    {
        VersionServer server;
        server.responses[kPath] = Ok("<Versions><Version number=\"0.01\"/></Versions>");
        qputenv("QUILLET_VERSION_URL", server.Url(QString::fromLatin1(kPath)).toLatin1());
        TestWindow w;
        QString opened;
        QString title;
        QWidget* openedOn = nullptr;
        QWidget* about = nullptr;
        bool visited = false;
        WhenModalOpens([&](QWidget* dialog) {
            about = dialog;
            WhenModalOpens(
                [&](QWidget* version) {
                    opened = version->objectName();
                    title = version->windowTitle();
                    openedOn = version->parentWidget();
                    static_cast<void>(QTest::qWaitFor([&] { return !server.requests.empty(); }, 5000));
                    QTest::mouseClick(Child<QPushButton>(version, "close"), Qt::LeftButton);
                },
                dialog);
            auto* link = Child<ui::CHyperLink>(dialog, "checkForNewVersion");
            QTest::mouseClick(link, Qt::LeftButton);
            visited = link->IsVisited();
            QTest::mouseClick(Child<QPushButton>(dialog, "ok"), Qt::LeftButton);
        });
        w->findChild<QPushButton*>(QStringLiteral("aboutButton"))->click();
        qunsetenv("QUILLET_VERSION_URL");

        QCOMPARE(opened, QStringLiteral("NewVersionDlg"));
        QCOMPARE(title, QStringLiteral("Check for new version"));
        QVERIFY(openedOn == about);
        QVERIFY(visited);
        QCOMPARE(server.requests.size(), std::size_t(1));
    }
};

} // namespace quillet::test

QUILLET_UI_TEST_MAIN(quillet::test::VersionWindowTest)
#include "test_versionwindow.moc"
