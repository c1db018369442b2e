// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/metrics.h"

#include "integration/requestguard.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include <cstdio>

namespace quillet {

namespace {

// A label value: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // The backslash goes in front and the character itself follows below: a"b becomes a\"b.
        if (c == '\\' || c == '"')
            out += '\\';
        // A line feed is replaced, not prefixed, because a raw one would end the sample's line.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Writes three decimals with a point. snprintf follows the locale's decimal sign, so 1.5 may come
// out as "1,500"; the loop makes it "1.500", which the metrics format can read.
std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", value);
    for (char* c = text; *c; ++c)
        if (*c == ',')
            *c = '.';
    return text;
}

// Writes the two header lines of a metric. The samples of that name must follow directly, before
// the next Family call.
void Family(std::string& out, const char* name, const char* type, const char* help)
{
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// Every connection is watched by a RequestGuard before the HTTP server reads from it: the server
// would hold a whole body in memory before any handler could refuse it.
class GuardedTcpServer : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

    // The HTTP server takes its connections from this method, so the guard is attached before the
    // server has the socket.
    QTcpSocket* nextPendingConnection() override
    {
        QTcpSocket* socket = QTcpServer::nextPendingConnection();
        if (!socket)
            return nullptr;
        // Connected before the server's own reader, so it sees every byte first.
        auto guard = std::make_shared<RequestGuard>();
        // The lambda holds the guard, so its state lasts from one read to the next and goes when
        // the socket does. Each connection has its own.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, guard] {
            // peek leaves the bytes in the buffer, where the HTTP server still has to read them.
            const QByteArray waiting = socket->peek(socket->bytesAvailable());
            // A refused request gets no HTTP answer; the connection is cut at once.
            if (!guard->Feed(std::string_view(waiting.constData(), static_cast<std::size_t>(waiting.size()))))
                socket->abort();
        });
        return socket;
    }
};

} // namespace

void MetricsCounters::SetDone(const std::string& status, std::uint64_t verified, std::uint64_t repaired,
                              std::uint64_t extracted)
{
    // A status not seen before starts at zero, so its first set gives it a sample with the value
    // 1.
    ++m_sets[status];
    m_verified += verified;
    m_repaired += repaired;
    m_extracted += extracted;
}

void MetricsCounters::PassDone(double seconds, double endTime)
{
    m_passRunning = false;
    m_lastPassEnd = endTime;
    m_passSeconds += seconds;
    ++m_passes;
}

// Builds the whole page from the counters; the number of waiting sets and the version are not kept
// here and come from the caller.
std::string MetricsCounters::Text(int waiting, const std::string& version) const
{
    std::string out;
    Family(out, "quillet_sets_total", "counter", "Sets that have ended, by their final status.");
    // The map is sorted by status, so the samples keep their order from one scrape to the next.
    // Before the first set has ended only the header is written.
    for (const auto& [status, count] : m_sets)
        out += "quillet_sets_total{status=\"" + LabelValue(status) + "\"} " + std::to_string(count) + "\n";
    Family(out, "quillet_bytes_verified_total", "counter", "Bytes of data files verified.");
    out += "quillet_bytes_verified_total " + std::to_string(m_verified) + "\n";
    Family(out, "quillet_bytes_repaired_total", "counter", "Bytes of files rewritten by repairs.");
    out += "quillet_bytes_repaired_total " + std::to_string(m_repaired) + "\n";
    Family(out, "quillet_bytes_extracted_total", "counter", "Bytes of files extracted or joined.");
    out += "quillet_bytes_extracted_total " + std::to_string(m_extracted) + "\n";
    Family(out, "quillet_pass_running", "gauge", "1 while a pass runs.");
    out += std::string("quillet_pass_running ") + (m_passRunning ? "1" : "0") + "\n";
    Family(out, "quillet_sets_waiting", "gauge", "Sets found and not yet processed.");
    out += "quillet_sets_waiting " + std::to_string(waiting) + "\n";
    Family(out, "quillet_last_pass_end_timestamp_seconds", "gauge", "When the last pass ended (Unix time).");
    // Stays at 0.000 until a first pass has ended.
    out += "quillet_last_pass_end_timestamp_seconds " + Number(m_lastPassEnd) + "\n";
    Family(out, "quillet_pass_duration_seconds", "summary", "How long the passes took.");
    // Sum and count without quantiles are enough for a mean: passes of 10 s and 20.5 s give 30.500
    // and 2.
    out += "quillet_pass_duration_seconds_sum " + Number(m_passSeconds) + "\n";
    out += "quillet_pass_duration_seconds_count " + std::to_string(m_passes) + "\n";
    Family(out, "quillet_build_info", "gauge", "The program's version.");
    // The value is a constant 1; the information is in the label.
    out += "quillet_build_info{version=\"" + LabelValue(version) + "\"} 1\n";
    return out;
}

// On failure `host` may already be filled in, so the results count only when this returns true.
bool ParseListenAddress(const std::string& text, std::string& host, std::uint16_t& port, std::string& why)
{
    // The last colon is the one that matters, since an IPv6 address has its own: "[::1]:9100"
    // splits into "[::1]" and "9100".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        why = "\"" + text + "\" has no :port";
        return false;
    }
    host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    // QHostAddress reads an IPv6 address without brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned long value = 0;
    // The order matters: with one to five decimal digits assured, stoul can neither throw nor
    // overflow. "70000" gets that far and is refused for its value.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos
        || (value = std::stoul(portText)) > 65535) {
        why = "\"" + portText + "\" is not a port number";
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    // Names are not resolved; apart from "localhost" and an empty host, only a literal address
    // passes.
    if (!host.empty() && host != "localhost" && QHostAddress(QString::fromStdString(host)).isNull()) {
        why = "\"" + host + "\" is not an IP address";
        return false;
    }
    return true;
}

MetricsServer::MetricsServer(std::function<std::string()> page)
    : m_page(std::move(page))
{
}

MetricsServer::~MetricsServer() = default;

bool MetricsServer::Listen(const std::string& address, bool& loopback, std::string& why)
{
    std::string host;
    std::uint16_t port = 0;
    if (!ParseListenAddress(address, host, port, why))
        return false;
    // "localhost" means the IPv4 loopback address only, and an empty host every address, which
    // does not count as loopback below.
    const QHostAddress where = host.empty()          ? QHostAddress(QHostAddress::Any)
                               : host == "localhost" ? QHostAddress(QHostAddress::LocalHost)
                                                     : QHostAddress(QString::fromStdString(host));
    loopback = where.isLoopback();

    m_server = std::make_unique<QHttpServer>();
    m_server->route("/metrics", [this](const QHttpServerRequest& request) {
        if (request.method() != QHttpServerRequest::Method::Get)
            return QHttpServerResponse(QHttpServerResponse::StatusCode::MethodNotAllowed);
        // The headers are checked as well as the body, so a request that only announces one is
        // refused too. A missing length reads as 0 and passes.
        if (!request.body().isEmpty() || request.value("Content-Length").toLongLong() > 0
            || !request.value("Transfer-Encoding").isEmpty())
            return QHttpServerResponse(QHttpServerResponse::StatusCode::PayloadTooLarge);
        return QHttpServerResponse("text/plain; version=0.0.4; charset=utf-8", QByteArray::fromStdString(m_page()));
    });
    m_server->setMissingHandler([](const QHttpServerRequest&, QHttpServerResponder&& responder) {
        responder.write(QHttpServerResponder::StatusCode::NotFound);
    });
    // The HTTP server is the parent, so the reset after a failed listen deletes this object too;
    // its error text has to be read before that.
    auto* tcp = new GuardedTcpServer(m_server.get());
    if (!tcp->listen(where, port)) {
        why = "cannot listen on " + address + ": " + tcp->errorString().toStdString();
        m_server.reset();
        return false;
    }
    m_server->bind(tcp);
    // Read back after listening, because a requested port 0 has become a real number only now.
    m_port = tcp->serverPort();
    return true;
}

} // namespace quillet
