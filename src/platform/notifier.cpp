// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace quillet {

namespace {

// Sends notifications over D-Bus without waiting for the service's answer, and runs a callback
// when the one last shown is clicked. Notify() checks the bus and the service, subscribes to
// clicks if an action is set, and posts the call. The answer arrives later through the event loop
// and stores the notification's number in m_shownId. That number serves twice: the next call names
// it as the one to replace, and clicks are matched against it.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kDefaultAction = "default";

} // namespace

// Receives the service's signal that a notification was clicked.
class NotificationClicks : public QObject {
    Q_OBJECT
public:
    // Lets the notifier take clicks without being a QObject itself.
    std::function<void(quint32 id, const QString& key)> invoked;

public slots:
    void ActionInvoked(quint32 id, const QString& key)
    {
        if (invoked)
            invoked(id, key);
    }
};

namespace {

class DesktopNotifier : public Notifier {
public:
    explicit DesktopNotifier(std::string busAddress)
        : m_busAddress(std::move(busAddress))
    {
        m_clicks.invoked = [this](quint32 id, const QString& key) {
            // The subscription names no sender and can bring clicks on other programs'
            // notifications, so the number has to match; 0 means that no number has come back yet.
            if (m_action && id == m_shownId && id != 0 && key == QLatin1String(kDefaultAction))
                m_action();
        };
    }

    ~DesktopNotifier() override
    {
        // Has to come before the named connection is dropped below, as Bus() would open it again.
        if (m_listening)
            Bus().disconnect(QString(), QLatin1String(kPath), QLatin1String(kInterface),
                             QStringLiteral("ActionInvoked"), &m_clicks, SLOT(ActionInvoked(quint32, QString)));
        if (!m_busAddress.empty())
            QDBusConnection::disconnectFromBus(kConnectionName);
    }

    // Notify() offers the click only if an action is set by then. Clearing it later is fine: the
    // click handler looks again.
    void SetDefaultAction(std::function<void()> action) override { m_action = std::move(action); }

    bool Notify(const std::string& summary, const std::string& body, std::string& why) override
    {
        QDBusConnection bus = Bus();
        if (!bus.isConnected()) {
            why = "no session bus: " + bus.lastError().message().toStdString();
            return false;
        }
        // The bus answers at once; whether the service is there decides between it and a fallback.
        if (!bus.interface() || !bus.interface()->isServiceRegistered(QLatin1String(kService))) {
            why = "org.freedesktop.DBus.Error.ServiceUnknown: no notification service on the bus";
            return false;
        }
        // Subscribes once, on the first notification that has an action; if that fails, the next
        // one tries again.
        if (m_action && !m_listening)
            m_listening = bus.connect(QString(), QLatin1String(kPath), QLatin1String(kInterface),
                                      QStringLiteral("ActionInvoked"), &m_clicks, SLOT(ActionInvoked(quint32, QString)));
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                           QLatin1String(kInterface), QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("example.korvane.Quillet"));
        // Pairs of a key and its label; the key comes back in ActionInvoked.
        QStringList actions;
        if (m_action)
            actions << QLatin1String(kDefaultAction) << QStringLiteral("Open Quillet");
        // With m_shownId still 0 the service makes a new notification, otherwise it replaces that
        // one. The final -1 leaves the display time to the service.
        call << QStringLiteral("Quillet") << m_shownId << QStringLiteral("quillet") << QString::fromUtf8(summary)
             << QString::fromUtf8(body) << actions << hints << qint32(-1);
        // The number the service gives is what the next notification replaces; a failure is
        // only traced by the caller's next attempt, as the notification has been handed over.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), &m_clicks);
        // The watcher is a child of m_clicks, so it goes when the notifier does and its callback
        // cannot run on a destroyed object. An error reply leaves the old number in place.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_clicks, [this](QDBusPendingCallWatcher* done) {
            const QDBusPendingReply<quint32> reply = *done;
            if (reply.isValid())
                m_shownId = reply.value();
            done->deleteLater();
        });
        return true;
    }

private:
    static constexpr const char* kConnectionName = "quillet-notifier";

    QDBusConnection Bus() const
    {
        if (m_busAddress.empty())
            return QDBusConnection::sessionBus();
        // Connecting again under the same name gives the connection already open, so each call of
        // Bus() reaches the same one.
        return QDBusConnection::connectToBus(QString::fromStdString(m_busAddress), kConnectionName);
    }

    std::string m_busAddress;
    quint32 m_shownId = 0;
    std::function<void()> m_action;
    // Declared after m_action and m_shownId so that it is destroyed before them, together with the
    // watchers that write to them.
    NotificationClicks m_clicks;
    bool m_listening = false;
};

} // namespace

std::unique_ptr<Notifier> MakeDesktopNotifier(const std::string& busAddress)
{
    return std::make_unique<DesktopNotifier>(busAddress);
}

} // namespace quillet

#include "notifier.moc"
