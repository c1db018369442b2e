// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/version/webaccess.h"

#include "app/processutils.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace quillet::ui {

namespace {

// Builds the version document's address, accepts it only as plain HTTP and downloads it with one
// asynchronous GET. FetchDocument starts the request and a deadline timer, and data gathers in
// m_body until the reply ends. A timeout, an oversized body or a refused redirect aborts the
// reply, which ends it through the same finished signal. Finish then resets the shared state and
// emits Fetched. That state serves one transfer, so the next fetch has to wait for Fetched.
constexpr const char* kDocumentPath = "/site/projects/quillet/qltVersions.xml";
constexpr int kMaxRedirects = 5;

// The proxy the desktop is configured with, for this session only.
class SystemProxies : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return systemProxyForQuery(query);
    }
};

} // namespace

QString VersionDocumentAddress()
{
    const QByteArray overridden = qgetenv("QUILLET_VERSION_URL");
    // A variable that is set but empty counts as unset; a filled one replaces host and path
    // together.
    if (!overridden.isEmpty())
        return QString::fromLocal8Bit(overridden);
    return QStringLiteral(QUILLET_VERSION_HOST) + QLatin1String(kDocumentPath);
}

QUrl HttpUrl(const QString& address)
{
    QString rest = address.trimmed();
    const qsizetype schemeEnd = rest.indexOf(QLatin1String("://"));
    if (schemeEnd >= 0) {
        if (rest.left(schemeEnd).compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
            return {};
        rest = rest.mid(schemeEnd + 3);
    }
    QUrl url(QStringLiteral("http://") + rest, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    // The request carries no user name or password.
    url.setUserInfo(QString());
    return url;
}

CWebAccess::CWebAccess(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_deadline(new QTimer(this))
    , m_timeout(timeout)
{
    m_manager->setProxyFactory(new SystemProxies);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] {
        if (m_reply)
            m_reply->abort();
    });
}

CWebAccess::~CWebAccess()
{
    if (m_reply) {
        // abort() emits finished; without the disconnect, Finish would emit Fetched from an object
        // that is being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void CWebAccess::FetchDocument(const QString& address)
{
    const QUrl url = HttpUrl(address);
    if (url.isEmpty()) {
        // Reported from the event loop, as a transfer's end would be.
        QTimer::singleShot(0, this, [this] { emit Fetched({}); });
        return;
    }
    QNetworkRequest request(url);
    // Under this policy a redirect waits for redirectAllowed(), which the handler below emits only
    // for http targets.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString("Quillet/" + VersionText()));
    m_body.clear();
    m_tooLarge = false;
    m_reply = m_manager->get(request);
    QNetworkReply* reply = m_reply;
    connect(reply, &QNetworkReply::redirected, this, [reply](const QUrl& target) {
        if (target.scheme() == QLatin1String("http"))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        m_body += reply->readAll();
        if (m_body.size() > kMaxBodyBytes) {
            // Set before abort(), because abort() emits finished and that handler reads the flag.
            m_tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // An aborted reply is closed and has nothing left to read.
        if (reply->isOpen())
            m_body += reply->readAll();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // NoError also covers other success codes such as 204, hence the separate test for 200.
        Finish(reply->error() == QNetworkReply::NoError && status.isValid() && status.toInt() == 200 && !m_tooLarge);
    });
    m_deadline->start(m_timeout);
}

void CWebAccess::Finish(bool usable)
{
    m_deadline->stop();
    // Finish runs inside the reply's own signal, so the reply must not be deleted on the spot.
    if (m_reply)
        m_reply->deleteLater();
    m_reply = nullptr;
    QByteArray body;
    if (usable)
        body.swap(m_body);
    m_body.clear();
    // Emitted last, with the members already reset, so a receiver can start the next fetch at
    // once.
    emit Fetched(body);
}

} // namespace quillet::ui
