/*
 * Sends a notification as a blocking D-Bus method call and turns a missing bus or an error reply
 * into false with a reason. The connection is looked up again for every call. The id from the last
 * good reply is kept and sent with the next call, so that the service replaces the old
 * notification instead of adding another.
 */
#include "platform/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace quillet {

namespace {

// A notification service that has not answered by then is taken as absent; the call blocks the
// UI thread, so the wait is short.
constexpr int kReplyTimeoutMs = 2000;

class DesktopNotifier : public Notifier {
public:
    explicit DesktopNotifier(std::string busAddress)
        : m_busAddress(std::move(busAddress))
    {
    }

    ~DesktopNotifier() override
    {
        // Only the connection opened under this class's own name is closed; the session bus
        // connection is shared by the whole process.
        if (!m_busAddress.empty())
            QDBusConnection::disconnectFromBus(kConnectionName);
    }

    bool Notify(const std::string& summary, const std::string& body, std::string& why) override
    {
        QDBusConnection bus = Bus();
        if (!bus.isConnected()) {
            why = "no session bus: " + bus.lastError().message().toStdString();
            return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                           QStringLiteral("/org/freedesktop/Notifications"),
                                                           QStringLiteral("org.freedesktop.Notifications"),
                                                           QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("quillet"));
        // The argument types make up the D-Bus signature, hence the unsigned id and the explicit
        // qint32. An id of 0 replaces nothing, and -1 leaves the display time to the service.
        call << QStringLiteral("Quillet") << m_shownId << QStringLiteral("quillet") << QString::fromUtf8(summary)
             << QString::fromUtf8(body) << QStringList() << hints << qint32(-1);
        const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            why = (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString();
            return false;
        }
        if (!reply.arguments().isEmpty())
            m_shownId = reply.arguments().constFirst().toUInt();
        return true;
    }

private:
    static constexpr const char* kConnectionName = "quillet-notifier";

    QDBusConnection Bus() const
    {
        if (m_busAddress.empty())
            return QDBusConnection::sessionBus();
        // Qt hands back the existing connection when the name is already in use, so later calls do
        // not connect again.
        return QDBusConnection::connectToBus(QString::fromStdString(m_busAddress), kConnectionName);
    }

    std::string m_busAddress;
    quint32 m_shownId = 0;
};

} // namespace

std::unique_ptr<Notifier> MakeDesktopNotifier(const std::string& busAddress)
{
    return std::make_unique<DesktopNotifier>(busAddress);
}

} // namespace quillet
