// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/webhooks.h"

#include "app/tracelog.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace quillet {

// Each address has a Target with its own queue, and its events pass through a cycle: Post queues,
// Next starts the front event, Attempt sends it, and Settled either schedules another Attempt or
// drops the event and calls Next. The front event stays queued until it is settled. Replies and
// retry timers come back through the event loop with m_context as receiver, so they end with it.
// Their callbacks hold references to targets, which therefore stay in m_targets as long as the
// object lives.
struct Webhooks::Delivery {
    QByteArray body;
    QByteArray headerName;
    QByteArray headerValue;
};

struct Webhooks::Target {
    QUrl url;
    std::string shown;
    std::deque<Delivery> waiting;
    // True from the first attempt until the queue is empty, waits between attempts included, so
    // that Post does not start a second chain.
    bool busy = false;
    int attempt = 0;
    QPointer<QNetworkReply> reply;
};

namespace {

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word; runs of separators give no empty words.
    for (const char c : text + " ") {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!word.empty())
                words.push_back(std::exchange(word, {}));
        } else
            word += c;
    }
    return words;
}

QByteArray Trimmed(const std::string& text)
{
    return QByteArray::fromStdString(text).trimmed();
}

} // namespace

std::string ShownUrl(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    // Text that does not parse cannot have its user information removed, so none of it is shown.
    if (!parsed.isValid())
        return "(an address that cannot be read)";
    return parsed.toString(QUrl::RemoveUserInfo).toStdString();
}

Webhooks::Webhooks(WebhookTimings timings, std::function<void(const std::string&)> failed)
    : m_timings(std::move(timings))
    , m_failed(std::move(failed))
    , m_context(std::make_unique<QObject>())
    , m_network(new QNetworkAccessManager(m_context.get()))
{
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

Webhooks::~Webhooks()
{
    // Nothing is told any more: an aborted reply would otherwise report to an owner that is going.
    m_idle = nullptr;
    m_failed = nullptr;
    for (auto& [url, target] : m_targets) {
        target->waiting.clear();
        if (target->reply) {
            // Must come before abort(), which emits finished at once: the handler would run
            // Settled on the queue just emptied.
            QObject::disconnect(target->reply, nullptr, nullptr, nullptr);
            target->reply->abort();
        }
    }
}

bool Webhooks::Idle() const
{
    for (const auto& [url, target] : m_targets)
        if (target->busy || !target->waiting.empty())
            return false;
    return true;
}

void Webhooks::Post(const std::string& urls, const std::string& header, const std::string& json)
{
    Delivery delivery;
    delivery.body = QByteArray::fromStdString(json);
    if (!Trimmed(header).isEmpty()) {
        const auto colon = header.find(':');
        // Only the first colon divides: "X-Key: a:b" gives "X-Key" and "a:b". Without a colon the
        // name stays empty and fails the test below.
        delivery.headerName = colon == std::string::npos ? QByteArray() : Trimmed(header.substr(0, colon));
        delivery.headerValue = colon == std::string::npos ? QByteArray() : Trimmed(header.substr(colon + 1));
        // The value is a secret: the line names only what is wrong with it.
        const bool usable = !delivery.headerName.isEmpty() && !delivery.headerName.contains(' ')
                            && !delivery.headerValue.contains('\n') && !delivery.headerValue.contains('\r');
        if (!usable) {
            m_failed("WebhookHeader is not of the form \"Name: value\"; no webhook was sent");
            return;
        }
    }
    for (const std::string& url : Words(urls)) {
        // Keyed by the address as written, so one listed twice shares a target and gets the event
        // twice.
        auto& slot = m_targets[url];
        if (!slot) {
            slot = std::make_unique<Target>();
            slot->url = QUrl(QString::fromStdString(url), QUrl::StrictMode);
            slot->shown = ShownUrl(url);
        }
        Target& target = *slot;
        const QString scheme = target.url.scheme();
        if (!target.url.isValid() || (scheme != "http" && scheme != "https") || target.url.host().isEmpty()) {
            m_failed("WebhookUrls: " + target.shown + " is not an http:// or https:// address");
            continue;
        }
        target.waiting.push_back(delivery);
        if (!target.busy)
            Next(target);
    }
}

void Webhooks::Next(Target& target)
{
    if (target.waiting.empty()) {
        // Cleared before Idle() is asked, which would otherwise count this target as still at
        // work.
        target.busy = false;
        if (m_idle && Idle())
            m_idle();
        return;
    }
    target.busy = true;
    target.attempt = 0;
    Attempt(target);
}

void Webhooks::Attempt(Target& target)
{
    ++target.attempt;
    const Delivery& delivery = target.waiting.front();
    QNetworkRequest request(target.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, "Quillet");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(m_timings.attemptLimit.count()));
    if (!delivery.headerName.isEmpty())
        request.setRawHeader(delivery.headerName, delivery.headerValue);
    QNetworkReply* reply = m_network->post(request, delivery.body);
    target.reply = reply;

    // The transfer timeout counts only silence; this one ends an attempt that trickles on.
    auto* limit = new QTimer(reply);
    limit->setSingleShot(true);
    // abort() ends the reply with OperationCanceledError, so this case reaches the finished
    // handler below like other failures. The timer is the reply's child and goes with it.
    QObject::connect(limit, &QTimer::timeout, reply, [reply] { reply->abort(); });
    limit->start(static_cast<int>(m_timings.attemptLimit.count()));

    QObject::connect(reply, &QNetworkReply::finished, m_context.get(), [this, &target, reply] {
        reply->deleteLater();
        // Cleared before Settled, which may start the next event at once and store its reply here.
        target.reply = nullptr;
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A redirect is not followed and arrives without an error, so the status must be checked
        // too: 302 counts as a failure.
        if (reply->error() == QNetworkReply::NoError && code >= 200 && code < 300)
            return Settled(target, true, {});
        std::string why;
        // Tested before the status, since an attempt cut off midway may already have one. A limit
        // of 10000 ms is shown as "10.0 s".
        if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
            why = "no answer within " + std::to_string(m_timings.attemptLimit.count() / 1000.0).substr(0, 4) + " s";
        else if (code != 0)
            why = "HTTP status " + std::to_string(code);
        else
            why = reply->errorString().toStdString();
        Settled(target, false, why);
    });
}

void Webhooks::Settled(Target& target, bool delivered, const std::string& why)
{
    if (!delivered) {
        const std::size_t attempts = m_timings.retryDelays.size() + 1;
        Trace("Webhook to " + target.shown + ", attempt " + std::to_string(target.attempt) + " failed: " + why);
        if (static_cast<std::size_t>(target.attempt) < attempts) {
            // With the default two delays, attempt 1 is followed by 5 s and attempt 2 by 20 s; a
            // failed attempt 3 is reported and the event given up.
            const auto delay = m_timings.retryDelays[static_cast<std::size_t>(target.attempt) - 1];
            QTimer::singleShot(delay, m_context.get(), [this, &target] { Attempt(target); });
            return;
        }
        m_failed("Webhook to " + target.shown + " failed after " + std::to_string(attempts) + " attempts: " + why);
    }
    // Reached after success and after the last failure alike, so an undeliverable event does not
    // block those behind it. If m_failed calls Post, busy is still set and the new event just
    // joins the queue.
    target.waiting.pop_front();
    Next(target);
}

} // namespace quillet
