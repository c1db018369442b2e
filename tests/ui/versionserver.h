// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small HTTP server on the loopback interface for the version window's tests: it answers each
// request by its path with a prepared response, or, when told to stay silent, accepts and never
// answers.
#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace quillet::test {

class VersionServer {
public:
    VersionServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = buffer->left(end);
                    buffer->clear();
                    requests.push_back(head);
                    if (silent)
                        return;
                    const QByteArray path = head.split(' ').value(1);
                    socket->write(responses.value(path, Response(404, "Not Found", "<html>gone</html>")));
                    socket->disconnectFromHost();
                });
            }
        });
    }

    bool Listening() const { return m_server.isListening(); }
    quint16 Port() const { return m_server.serverPort(); }
    QString Url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(path);
    }

    static QByteArray Response(int status, const QByteArray& reason, const QByteArray& body,
                               const QByteArray& extraHeaders = {})
    {
        return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: text/xml\r\n" +
               extraHeaders + "Content-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    QMap<QByteArray, QByteArray> responses; // by request path
    bool silent = false;
    int connections = 0;
    std::vector<QByteArray> requests; // request line and headers, as received

private:
    QTcpServer m_server;
};

} // namespace quillet::test
