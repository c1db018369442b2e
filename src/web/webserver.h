// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "web/webaddress.h"

#include <QAbstractHttpServer>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWebSocket;

namespace quillet {

class WebApi;

// The HTTP side of the web page: the page's own files from the resources, the API behind a token,
// and the event stream (a WebSocket at /api/v1/events). Qt HTTP Server parses every request; this
// class decides who may ask what. UI thread only.
class WebServer : public QAbstractHttpServer {
public:
    static constexpr qsizetype kMaxBody = 64 * 1024;

    WebServer(WebApi& api, std::string token);
    ~WebServer() override;

    // Listens at `endpoint`; false with the reason in `why`.
    bool Start(const WebEndpoint& endpoint, std::string& why);
    int Port() const { return m_port; }
    // Closes the listening socket and every connection.
    void Stop();

    // Browsers connected to the event stream.
    int Browsers() const { return static_cast<int>(m_sockets.size()); }
    // Sends one event to every connected browser; one that falls too far behind is dropped.
    void Publish(const std::string& json);
    // What a browser gets first when it connects.
    void SetGreeting(std::function<std::string()> greeting) { m_greeting = std::move(greeting); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    enum class Access { Granted, Missing, Wrong };
    Access CheckToken(const QHttpServerRequest& request) const;
    bool OriginMatches(const QHttpServerRequest& request, bool required) const;
    void Respond(const QHttpServerRequest& request, QTcpSocket* socket, int status, const QByteArray& body,
                 const QByteArray& type, const std::vector<std::pair<QByteArray, QByteArray>>& extra = {});
    void RespondJson(const QHttpServerRequest& request, QTcpSocket* socket, int status, const std::string& json);
    // A wrong token: 401, later and later after a few of them.
    void RefuseWrongToken(QTcpSocket* socket);
    bool ServePage(const QHttpServerRequest& request, QTcpSocket* socket);
    void ServeApi(const QHttpServerRequest& request, QTcpSocket* socket);
    void AcceptWebSockets();

    WebApi& m_api;
    std::string m_token;
    int m_port = 0;
    std::vector<QWebSocket*> m_sockets;
    std::function<std::string()> m_greeting;
    int m_refusal = 404;
    int m_wrongTokens = 0;
    QElapsedTimer m_sinceWrongToken;
};

} // namespace quillet
