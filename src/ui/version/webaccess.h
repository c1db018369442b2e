// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace quillet::ui {

// The version document's address: host and path without a scheme. The environment variable
// QUILLET_VERSION_URL, a full http:// address, takes its place (for mirrors and tests).
QString VersionDocumentAddress();

// The plain HTTP address of `address` ("host[:port]/path", optionally with an "http://" prefix);
// an empty URL when it names another scheme or no host.
QUrl HttpUrl(const QString& address);

// One HTTP GET over the system's proxy settings. Only a status of 200 counts; redirects are
// followed only to other http:// addresses; the whole transfer ends after `timeout`, so a server
// that accepts and never answers cannot hold the caller.
class CWebAccess : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};
    // A version document is a few kilobytes; more than this is not one.
    static constexpr qint64 kMaxBodyBytes = 4 * 1024 * 1024;

    explicit CWebAccess(std::chrono::milliseconds timeout = kDefaultTimeout, QObject* parent = nullptr);
    ~CWebAccess() override;

    // Starts the transfer; Fetched follows exactly once, also when the address is unusable.
    void FetchDocument(const QString& address);

signals:
    // The body of the response; empty when nothing usable was received.
    void Fetched(const QByteArray& body);

private:
    void Finish(bool usable);

    QNetworkAccessManager* m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer* m_deadline = nullptr;
    QByteArray m_body;
    std::chrono::milliseconds m_timeout;
    bool m_tooLarge = false;
};

} // namespace quillet::ui
