// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop notifier against a private message bus of the test's own: with a stand-in for the
// notification service, without one, and with no bus at all.
#include "platform/notifier.h"
#include "support/tempdir.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>
#include <chrono>
#include <thread>

namespace quillet::test {
namespace {

// Runs the notifier from MakeDesktopNotifier against a dbus-daemon started for each test, with a
// fake service on a second thread that records every Notify it accepts and answers with a number.
// No event loop runs on the test's thread, so replies and signals are let in by hand through
// WaitForShown. The application object has to exist before processes and bus connections are used,
// which is why SetUp calls this first. It is built once and kept for the whole run, with static
// arguments because QCoreApplication holds on to references to them.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "test_notifier";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A dbus-daemon of the test's own, on a socket in its temporary directory; nothing is activated.
class PrivateBus {
public:
    // Returns only after the daemon has printed its address to standard output or the wait has
    // failed. If it does not start, or prints nothing within ten seconds, the address stays empty,
    // which the tests assert on before going further.
    explicit PrivateBus(const std::string& dir)
    {
        // Names are appended without a separator, so dir must end in a slash for the configuration
        // and the socket to land inside it.
        const std::string config = dir + "bus.conf";
        WriteFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                          "<busconfig><type>session</type><listen>unix:path=" + dir + "bus</listen>"
                          "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                          "<allow receive_sender=\"*\"/>"
                          "<allow own=\"*\"/></policy></busconfig>\n");
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                       QStringLiteral("--config-file=") + QString::fromStdString(config)});
        if (m_daemon.waitForStarted() && m_daemon.waitForReadyRead(10000))
            m_address = m_daemon.readLine().trimmed().toStdString();
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        // The daemon gets five seconds to end on request before it is killed.
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
    }
    const std::string& Address() const { return m_address; }

private:
    QProcess m_daemon;
    std::string m_address;
};

// One recorded Notify call. handleMessage fills it by position, so the field order here and the
// initialiser there must change together.
struct Shown {
    QString app;
    quint32 replaces = 0;
    QString icon;
    QString summary;
    QString body;
    QVariantMap hints;
    QStringList actions;
};

// Answers Notify like a notification service, numbering what it shows; runs on its own thread
// because the notifier waits for the answer on the test's thread.
class FakeNotificationService : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    // Returning false leaves a message unhandled, so anything but an eight-argument Notify is
    // neither recorded nor answered here.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QVariantList args = message.arguments();
        if (message.member() != QStringLiteral("Notify") || args.size() != 8)
            return false;
        // The delay comes before the mutex is taken, so WaitForShown can still look at the list
        // while the service is being slow.
        if (delayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        std::lock_guard lock(mutex);
        // Hints are stored ahead of actions, the reverse of their order in the message, hence
        // index 6 before 5. The eighth argument is not kept.
        shown.push_back({args[0].toString(), args[1].toUInt(), args[2].toString(), args[3].toString(),
                         args[4].toString(), qdbus_cast<QVariantMap>(args[6]), args[5].toStringList()});
        // The size already counts the new entry, so the first notification is answered with 41 and
        // the second with 42.
        connection.send(message.createReply(QVariant::fromValue<quint32>(static_cast<quint32>(40 + shown.size()))));
        return true;
    }
    std::mutex mutex;
    std::vector<Shown> shown;
    int delayMs = 0; // a slow service
};

// Lets the notifier's pending answers arrive until the service has shown `count` notifications.
void WaitForShown(FakeNotificationService& service, std::size_t count)
{
    // Gives up silently after 300 rounds of 10 ms, about three seconds, so callers must check the
    // count themselves. A service delay has to stay well below that.
    for (int i = 0; i < 300; ++i) {
        QCoreApplication::processEvents();
        {
            std::lock_guard lock(service.mutex);
            if (service.shown.size() >= count)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 20; ++i) { // and the answer to the last one reaches the notifier
        // The service records a call before it replies, so reaching the count does not prove that
        // the reply was handled. These rounds add about 100 ms for it to arrive.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct DesktopNotifier : ::testing::Test {
    TempDir dir;
    void SetUp() override
    {
        App();
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
    }
};

TEST_F(DesktopNotifier, TheServiceGetsTheProgramsNameIconAndTextAndEachNewOneReplacesTheLast)
{
    PrivateBus bus(dir.Path());
    ASSERT_FALSE(bus.Address().empty()) << "the private bus started";
    QThread serviceThread;
    FakeNotificationService service;
    // The move comes before the object is registered, so no call can be handled on the test's
    // thread, where a delay would stall the test itself.
    service.moveToThread(&serviceThread);
    serviceThread.start();
    {
        QDBusConnection serviceBus =
            QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), QStringLiteral("fake-service"));
        ASSERT_TRUE(serviceBus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service));
        ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

        auto notifier = MakeDesktopNotifier(bus.Address());
        std::string why;
        EXPECT_TRUE(notifier->Notify("Quillet", "2 sets need your attention. \xC3\xA9", why)) << why;
        // The reply carrying 41 must be in before the next Notify, or the notifier would have no
        // number to pass as the one to replace.
        WaitForShown(service, 1);
        EXPECT_TRUE(notifier->Notify("Quillet", "1 set needs your attention.", why)) << why;
        WaitForShown(service, 2);
        serviceBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    // The notifier and the serviceBus handle ended with the block above. The thread is stopped
    // next, before the service object it runs is destroyed.
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-service"));
    serviceThread.quit();
    serviceThread.wait();

    // The service's thread has finished, so the list can be read without the mutex.
    ASSERT_EQ(service.shown.size(), 2u);
    const Shown& first = service.shown[0];
    EXPECT_EQ(first.app, QStringLiteral("Quillet"));
    EXPECT_EQ(first.icon, QStringLiteral("quillet"));
    EXPECT_EQ(first.summary, QStringLiteral("Quillet"));
    EXPECT_EQ(first.body, QString::fromUtf8("2 sets need your attention. \xC3\xA9")) << "UTF-8 arrives as such";
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("example.korvane.Quillet"));
    EXPECT_TRUE(first.actions.isEmpty()) << "no click action unless one is set";
    EXPECT_EQ(first.replaces, 0u) << "the first one replaces nothing";
    EXPECT_EQ(service.shown[1].replaces, 41u) << "the second replaces the one the service numbered 41";
}

// A notification service that takes its time must not hold the pass; a click on the notice runs
// the action given for it.
TEST_F(DesktopNotifier, ASlowServiceDoesNotHoldTheCallerAndAClickRunsTheAction)
{
    PrivateBus bus(dir.Path());
    ASSERT_FALSE(bus.Address().empty());
    QThread serviceThread;
    FakeNotificationService service;
    // Twice the 500 ms allowed below, so a Notify that waited for its answer would fail the timing
    // check.
    service.delayMs = 1000;
    service.moveToThread(&serviceThread);
    serviceThread.start();
    int clicks = 0;
    {
        QDBusConnection serviceBus =
            QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), QStringLiteral("fake-service"));
        ASSERT_TRUE(serviceBus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service));
        ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        auto notifier = MakeDesktopNotifier(bus.Address());
        // Set before Notify because the list of actions travels in the message, as the last check
        // of this test shows.
        notifier->SetDefaultAction([&clicks] { ++clicks; });
        std::string why;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(notifier->Notify("1 set needs your attention.", "a.par2: Repair Failed", why)) << why;
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500)) << "did not wait";
        WaitForShown(service, 1); // and its answer, number 41
        // Sends the signal over the service's own connection. One notification is already
        // recorded, so WaitForShown leaves its first loop after one pass and mainly serves to pump
        // events while the signal arrives.
        const auto click = [&](quint32 id, const char* key) {
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                             QStringLiteral("org.freedesktop.Notifications"),
                                                             QStringLiteral("ActionInvoked"));
            signal << id << QString::fromLatin1(key);
            serviceBus.send(signal);
            WaitForShown(service, 1);
        };
        click(7, "default");  // another program's notification
        click(41, "other");   // another action
        // Id 7 fails on the number and "other" on the key; both must match, as 41 with "default"
        // does next, before the action runs.
        EXPECT_EQ(clicks, 0);
        click(41, "default");
        EXPECT_EQ(clicks, 1);
        serviceBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-service"));
    serviceThread.quit();
    serviceThread.wait();
    ASSERT_EQ(service.shown.size(), 1u);
    // The list alternates key and label: "default" is the key that comes back in the signal, and
    // the other string is the text for the user.
    EXPECT_EQ(service.shown[0].actions, QStringList({"default", "Open Quillet"}));
}

TEST_F(DesktopNotifier, FailsQuietlyWithAReasonWhenNoServiceOrNoBusIsThere)
{
    PrivateBus bus(dir.Path());
    ASSERT_FALSE(bus.Address().empty());
    // Each reason is only a fragment searched for in the message, so the rest of the wording may
    // change freely.
    const struct {
        const char* what;
        std::string address;
        const char* reason;
    } cases[] = {
        {"a bus without a notification service", bus.Address(), "ServiceUnknown"},
        {"no bus at the address", "unix:path=" + dir.File("nothing-here"), "no session bus"},
        {"the session bus of a test run, which is not there", "", "no session bus"},
    };
    for (const auto& c : cases) {
        auto notifier = MakeDesktopNotifier(c.address);
        std::string why;
        // A missing service must be noticed within the call itself, although the slow-service test
        // requires Notify to return without waiting for the answer.
        EXPECT_FALSE(notifier->Notify("Quillet", "1 set needs your attention.", why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

} // namespace
} // namespace quillet::test
