// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/webserver.h"

#include "app/jsonline.h"
#include "web/webapi.h"
#include "web/webtoken.h"

#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <map>

namespace quillet {

namespace {

// Puts an HTTP and WebSocket front on the API object. Listener accepts sockets, counts their bytes
// and closes idle ones, and handleRequest then sorts each parsed request into an event-stream
// upgrade, an API call or a page file. A refused upgrade leaves its status in m_refusal, which
// missingHandler reads straight afterwards. Opening the page with the token in the query turns it
// into a cookie, and CheckToken accepts that cookie or a Bearer header. Accepted event sockets sit
// in m_sockets until they disconnect, fall behind in Publish or are dropped by Stop.
constexpr const char* kCookie = "quillet_session";
// A request's headers and body together; more is refused before it is all held in memory.
constexpr qint64 kMaxRequestBytes = WebServer::kMaxBody + 16 * 1024;
// Applies to one Listener and counts socket objects, so event streams take places from the same
// 256 as plain requests.
constexpr int kMaxConnections = 256;
constexpr qint64 kMaxEventBacklog = 4 * 1024 * 1024;
constexpr int kFreeWrongTokens = 5;
constexpr qint64 kWrongTokenMemoryMs = 60 * 1000;
// These three names are dynamic properties on the socket itself, so the Listener and WebServer
// share per-connection state that goes away with the socket.
constexpr const char* kBytesProperty = "quilletRequestBytes";
constexpr const char* kClosingProperty = "quilletClosing";
constexpr const char* kUpgradedProperty = "quilletUpgraded";
// A connection that sends nothing for this long is closed, so idle ones cannot hold every place.
constexpr int kIdleMilliseconds = 30 * 1000;

// The page's files: a fixed table, so that no request path is ever joined to anything.
const std::map<QString, std::pair<const char*, const char*>>& PageFiles()
{
    // Keys are matched exactly and with their case. A path outside the table makes ServePage
    // return false, which handleRequest turns into a 404.
    static const std::map<QString, std::pair<const char*, const char*>> files = {
        {QStringLiteral("/"), {":/web/index.html", "text/html; charset=utf-8"}},
        {QStringLiteral("/index.html"), {":/web/index.html", "text/html; charset=utf-8"}},
        {QStringLiteral("/app.js"), {":/web/app.js", "text/javascript; charset=utf-8"}},
        {QStringLiteral("/style.css"), {":/web/style.css", "text/css; charset=utf-8"}},
    };
    return files;
}

// Serves CannedResponse only; Respond leaves the phrase to Qt.
const char* ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    default: return "Error";
    }
}

// Builds a whole response as raw bytes for the places that write to the socket without a
// responder. It announces "Connection: close", so the caller must disconnect after writing it. The
// length counts the bytes of the JSON text, not its characters.
QByteArray CannedResponse(int status, const std::string& json)
{
    return QByteArray("HTTP/1.1 ") + QByteArray::number(status) + " " + ReasonPhrase(status) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(qsizetype(json.size())) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + QByteArray::fromStdString(json);
}

std::string ErrorJson(const std::string& text)
{
    return JsonLine().Text("error", text).Finish();
}

// Counts what each connection sends between two answered requests and holds connections to a
// number, so that neither a huge request nor a crowd of idle sockets can use up the program.
class Listener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Checked before the count goes up, so a refused socket never touches m_open.
        if (m_open >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        ++m_open;
        // The count falls when the socket object is destroyed, not when the peer hangs up, so a
        // closed socket still waiting for deletion keeps its place.
        QObject::connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->start(kIdleMilliseconds);
        // An event stream may rightly stay silent for longer than the limit, so a socket that
        // handleRequest has marked as upgraded is left open when the timer fires.
        QObject::connect(idle, &QTimer::timeout, socket, [socket] {
            if (!socket->property(kUpgradedProperty).toBool())
                socket->abort();
        });
        // Connected before the HTTP server's own handler, so this sees the bytes first.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, idle] {
            idle->start(kIdleMilliseconds);
            // Adds what is waiting now to the sum of earlier reads, which relies on the HTTP
            // server draining the socket after each signal. handleRequest sets the sum back to 0,
            // so on a kept-alive connection each request starts afresh. The limit is 65536 + 16384
            // = 81920 bytes.
            const qint64 total = socket->property(kBytesProperty).toLongLong() + socket->bytesAvailable();
            socket->setProperty(kBytesProperty, total);
            if (total <= kMaxRequestBytes)
                return;
            // Detaches every readyRead handler, the HTTP server's included, so nothing more is
            // parsed while the 413 goes out. The closing mark makes handleRequest ignore a request
            // that still gets through.
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            socket->setProperty(kClosingProperty, true);
            socket->write(CannedResponse(413, ErrorJson("The request is too large")));
            socket->disconnectFromHost();
        });
        // Must come last: Qt calls slots in the order they were connected, and the HTTP server can
        // connect its own only once it has been handed the socket.
        addPendingConnection(socket);
    }

private:
    int m_open = 0;
};

// Empty parts are kept, so "a//b" gives "a", "" and "b", and an empty rest gives one empty part.
// The result therefore has at least one element.
std::vector<std::string> SplitPath(const QString& rest)
{
    std::vector<std::string> parts;
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::KeepEmptyParts))
        parts.push_back(part.toStdString());
    return parts;
}

// Matches the name together with its "=", so a cookie whose name merely begins the same way is
// passed over. From "a=1; quillet_session=ff" it returns "ff". The first match wins, and an absent
// cookie looks the same as an empty one.
QByteArray CookieValue(const QByteArray& header, const QByteArray& name)
{
    for (const QByteArray& piece : header.split(';')) {
        const QByteArray trimmed = piece.trimmed();
        if (trimmed.startsWith(name + "="))
            return trimmed.mid(name.size() + 1);
    }
    return {};
}

// Qt HTTP Server's debug lines print whole requests, tokens, cookies and password answers among
// them; they stay off whatever the logging rules say. Its critical lines stay.
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

void QuietHttpServer(QLoggingCategory* category)
{
    // The earlier filter runs first so that its rules still apply to other categories and cannot
    // switch these back on. The pointer is still null while installFilter runs, because Qt passes
    // the existing categories through the new filter before returning the old one.
    if (g_previousFilter)
        g_previousFilter(category);
    if (qstrncmp(category->categoryName(), "qt.httpserver", 13) == 0) {
        category->setEnabled(QtDebugMsg, false);
        category->setEnabled(QtInfoMsg, false);
        category->setEnabled(QtWarningMsg, false);
    }
}

} // namespace

WebServer::WebServer(WebApi& api, std::string token)
    : m_api(api)
    , m_token(std::move(token))
{
    // Once per process, however many servers are made. A second install would return
    // QuietHttpServer as its own predecessor, and the filter would then call itself without end.
    static const bool filtered = [] {
        g_previousFilter = QLoggingCategory::installFilter(QuietHttpServer);
        return true;
    }();
    (void)filtered;
    QObject::connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] { AcceptWebSockets(); });
}

WebServer::~WebServer()
{
    Stop();
}

bool WebServer::Start(const WebEndpoint& endpoint, std::string& why)
{
    auto* listener = new Listener(this);
    QHostAddress address;
    address.setAddress(QString::fromStdString(endpoint.host));
    if (!listener->listen(address, static_cast<quint16>(endpoint.port))) {
        why = listener->errorString().toStdString();
        delete listener;
        return false;
    }
    // Read back from the socket because the system picks the port when the endpoint asks for 0.
    m_port = listener->serverPort();
    // The listener must already be listening when it is bound, which is why a failed listen
    // returns before this.
    bind(listener);
    return true;
}

void WebServer::Stop()
{
    for (QTcpServer* server : servers())
        server->close();
    for (QWebSocket* socket : m_sockets) {
        // Signals are cut before abort, since abort would otherwise run the disconnected handler,
        // which erases from m_sockets while this loop walks it.
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
    m_sockets.clear();
}

void WebServer::AcceptWebSockets()
{
    while (hasPendingWebSocketConnections()) {
        // Ownership passes from the unique pointer to this class. From here the socket is freed
        // through deleteLater, by the handler below, by Publish or by Stop, and whichever does it
        // also takes it off m_sockets.
        QWebSocket* socket = nextPendingWebSocketConnection().release();
        if (!socket)
            break;
        socket->setMaxAllowedIncomingMessageSize(kMaxBody);
        socket->setMaxAllowedIncomingFrameSize(kMaxBody);
        m_sockets.push_back(socket);
        QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            std::erase(m_sockets, socket);
            socket->deleteLater();
        });
        if (m_greeting)
            socket->sendTextMessage(QString::fromStdString(m_greeting()));
    }
}

void WebServer::Publish(const std::string& json)
{
    if (m_sockets.empty())
        return;
    const QString message = QString::fromStdString(json);
    // Walks a copy because the loop body, and a disconnected handler run during a send, may erase
    // from m_sockets. Pointers in the copy stay valid, as deleteLater waits for the event loop.
    for (QWebSocket* socket : std::vector<QWebSocket*>(m_sockets)) {
        // A browser that reads nothing must not make the program hold every event for it.
        if (socket->bytesToWrite() > kMaxEventBacklog) {
            std::erase(m_sockets, socket);
            socket->disconnect();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->sendTextMessage(message);
    }
}

// An Authorization header decides alone: any scheme but Bearer is Wrong, even with a good cookie
// beside it. A Bearer header with nothing after it counts as Missing. The difference matters in
// ServeApi, where Missing gets its 401 at once and Wrong goes through the growing delay.
WebServer::Access WebServer::CheckToken(const QHttpServerRequest& request) const
{
    QByteArray given;
    const QByteArray authorization = request.value("Authorization");
    if (authorization.startsWith("Bearer "))
        given = authorization.mid(7).trimmed();
    else if (!authorization.isEmpty())
        return Access::Wrong;
    else
        given = CookieValue(request.value("Cookie"), kCookie);
    if (given.isEmpty())
        return Access::Missing;
    return SameToken(std::string_view(given.constData(), static_cast<std::size_t>(given.size())), m_token)
               ? Access::Granted
               : Access::Wrong;
}

// A browser names the page that sends a request in Origin; another site's page must not drive ours.
bool WebServer::OriginMatches(const QHttpServerRequest& request, bool required) const
{
    const QByteArray origin = request.value("Origin");
    // Clients other than browsers usually send no Origin, so the caller chooses whether its
    // absence is acceptable.
    if (origin.isEmpty())
        return !required;
    const QByteArray host = request.value("Host");
    return !host.isEmpty() && origin == "http://" + host;
}

// The responder writes to the socket as it goes, so the status line, headers and body must keep
// this order. Entries in `extra` are added after the fixed headers and do not replace them.
void WebServer::Respond(const QHttpServerRequest& request, QTcpSocket* socket, int status, const QByteArray& body,
                        const QByteArray& type, const std::vector<std::pair<QByteArray, QByteArray>>& extra)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(status));
    responder.writeHeader("Content-Type", type);
    responder.writeHeader("Content-Length", QByteArray::number(body.size()));
    responder.writeHeader("Cache-Control", "no-store");
    responder.writeHeader("X-Content-Type-Options", "nosniff");
    responder.writeHeader("X-Frame-Options", "DENY");
    responder.writeHeader("Referrer-Policy", "no-referrer");
    for (const auto& [name, value] : extra)
        responder.writeHeader(name, value);
    responder.writeBody(body);
}

void WebServer::RespondJson(const QHttpServerRequest& request, QTcpSocket* socket, int status, const std::string& json)
{
    Respond(request, socket, status, QByteArray::fromStdString(json), "application/json");
}

void WebServer::RefuseWrongToken(QTcpSocket* socket)
{
    // Each wrong token restarts the clock, so the count is forgotten only after more than a minute
    // without one. It belongs to the server, not to a connection, so reconnecting does not reset
    // it.
    if (m_sinceWrongToken.isValid() && m_sinceWrongToken.elapsed() > kWrongTokenMemoryMs)
        m_wrongTokens = 0;
    m_sinceWrongToken.start();
    ++m_wrongTokens;
    const int over = m_wrongTokens - kFreeWrongTokens;
    // The first five get no delay. The sixth waits 250 ms, the seventh 500 ms, and the wait
    // doubles up to 8000 ms at the eleventh, where the capped shift gives 250 << 5.
    const int delay = over <= 0 ? 0 : std::min(8000, 250 << std::min(over - 1, 5));
    // The connection answers nothing else meanwhile and closes after the answer.
    socket->setProperty(kClosingProperty, true);
    const QByteArray answer = CannedResponse(401, ErrorJson("Wrong token"));
    QPointer<QTcpSocket> guarded(socket);
    // A timer keeps the UI thread free during the delay. The socket is its context, so the timer
    // dies with a connection that goes away first.
    QTimer::singleShot(delay, socket, [guarded, answer] {
        if (!guarded)
            return;
        guarded->write(answer);
        guarded->disconnectFromHost();
    });
}

// Returning true tells Qt the request has been dealt with; returning false sends it to
// missingHandler.
bool WebServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (socket->property(kClosingProperty).toBool())
        return true;
    socket->setProperty(kBytesProperty, 0);
    const QString path = request.url().path();
    const bool upgrade = request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    if (upgrade) {
        // Answered by the WebSocket server once this returns true; refusals by missingHandler.
        const Access access = CheckToken(request);
        // The path is judged first, then the token, then the origin, and the first failure sets
        // the status. A missing Origin is accepted here.
        m_refusal = path != QStringLiteral("/api/v1/events") ? 404
                    : access != Access::Granted           ? 401
                    : !OriginMatches(request, false)       ? 403
                                                           : 0;
        if (access == Access::Wrong)
            ++m_wrongTokens;
        if (m_refusal == 0)
            socket->setProperty(kUpgradedProperty, true);
        return m_refusal == 0;
    }
    // The Listener limits headers and body together, so a body of 70000 bytes with short headers
    // gets past it and is caught here.
    if (request.body().size() > kMaxBody) {
        RespondJson(request, socket, 413, ErrorJson("The request is too large"));
        return true;
    }
    if (path.startsWith(QStringLiteral("/api/")))
        ServeApi(request, socket);
    else if (!ServePage(request, socket))
        RespondJson(request, socket, 404, ErrorJson("Not found"));
    return true;
}

void WebServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const int status = m_refusal == 0 ? 404 : m_refusal;
    // Put back to its default so that the next request to land here does not inherit a 401 or 403.
    m_refusal = 404;
    RespondJson(request, socket, status, ErrorJson(status == 401 ? "A valid token is needed" : "Refused"));
}

// Returns false only when nothing has been sent, so that handleRequest can answer 404. The page
// files themselves need no token; the data behind them comes through the API, which does.
bool WebServer::ServePage(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const auto it = PageFiles().find(request.url().path());
    if (it == PageFiles().end())
        return false;
    if (request.method() != QHttpServerRequest::Method::Get) {
        RespondJson(request, socket, 405, ErrorJson("Only GET"));
        return true;
    }
    // Opened with the token: it becomes the session cookie, and the address loses it.
    const QUrlQuery query(request.url());
    if (query.hasQueryItem(QStringLiteral("token"))) {
        const std::string given = query.queryItemValue(QStringLiteral("token")).toStdString();
        if (!SameToken(given, m_token)) {
            RefuseWrongToken(socket);
            return true;
        }
        // With no expiry it is a session cookie. HttpOnly keeps it from page scripts, and
        // SameSite=Strict keeps browsers from sending it with requests started by other sites.
        const QByteArray cookie = QByteArray(kCookie) + "=" + QByteArray::fromStdString(m_token) +
                                  "; Path=/; HttpOnly; SameSite=Strict";
        Respond(request, socket, 303, {}, "text/plain", {{"Set-Cookie", cookie}, {"Location", "/"}});
        return true;
    }
    QFile file(QString::fromLatin1(it->second.first));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray host = request.value("Host");
    const QByteArray policy = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                              "connect-src 'self' ws://" + host + "; base-uri 'none'; form-action 'self'; "
                              "frame-ancestors 'none'";
    Respond(request, socket, 200, file.readAll(), it->second.second, {{"Content-Security-Policy", policy}});
    return true;
}

void WebServer::ServeApi(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QString prefix = QStringLiteral("/api/v1/");
    const QString path = request.url().path();
    if (!path.startsWith(prefix))
        return RespondJson(request, socket, 404, ErrorJson("Not found"));
    // Checked before the method and the path parts, so a caller without the token learns nothing
    // about which API paths exist.
    const Access access = CheckToken(request);
    if (access == Access::Wrong)
        return RefuseWrongToken(socket);
    if (access == Access::Missing)
        return RespondJson(request, socket, 401, ErrorJson("A valid token is needed"));
    const std::vector<std::string> parts = SplitPath(path.mid(prefix.size()));
    WebApi::Result result;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get:
        result = m_api.Get(parts);
        break;
    case QHttpServerRequest::Method::Post: {
        // A cookie comes along with any page's request; only our own page may use it to change things.
        const bool byCookie = request.value("Authorization").isEmpty();
        // A request that carries the token in its header may leave out Origin, but an Origin that
        // is present must match in either case.
        if (!OriginMatches(request, byCookie))
            return RespondJson(request, socket, 403, ErrorJson("Cross-origin request refused"));
        result = m_api.Post(parts, request.body().toStdString());
        break;
    }
    default:
        return RespondJson(request, socket, 405, ErrorJson("Only GET and POST"));
    }
    // The answer may come after a nested wait (a rescan's question); the connection may be gone.
    if (socket->state() == QAbstractSocket::ConnectedState)
        RespondJson(request, socket, result.status, result.json);
}

} // namespace quillet
