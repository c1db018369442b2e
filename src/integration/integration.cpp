// SPDX-License-Identifier: GPL-3.0-or-later
#include "integration/integration.h"

#include "app/jsonline.h"
#include "app/mainlist.h"
#include "app/processutils.h"
#include "app/settingsstore.h"
#include "app/tracelog.h"
#include "integration/commandqueue.h"
#include "integration/eventjson.h"
#include "integration/execline.h"
#include "platform/paths.h"
#include "platform/uithread.h"

#include <QTimer>

#include <chrono>
#include <cstdio>

namespace quillet {

namespace {

// Turns session events into counters for the metrics page, programs to run and webhook posts.
// SetDone and PassDone update the counters first, and build the JSON only when a command or a
// webhook address is set. Lines and ends of programs arrive on the queue's thread and are posted
// to the UI thread, which owns the state here, so there are no locks. m_commandsPending counts
// jobs from RunCommand until their posted end; CheckIdle weighs it with the webhooks' state to
// decide when the WhenIdle callbacks run.
std::chrono::milliseconds TimeoutOf(const std::string& text)
{
    long long seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        // Capped at each digit, so a long run of digits cannot overflow.
        seconds = std::min(seconds * 10 + (c - '0'), 1000000LL);
    }
    // The leading digits decide: "45s" gives 45 s, while "0", "abc" and an empty text give 300 s.
    return std::chrono::seconds(seconds > 0 ? seconds : 300);
}

double UnixNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

Integration::Integration(SettingsStore& settings, MainList& list, Timings timings)
    : m_settings(settings)
    , m_list(list)
    , m_webhooks(timings.webhooks, [this](const std::string& line) { Notice(line); })
{
    // The queue's thread may still call back after this object has gone. The posted work therefore
    // locks this pointer before it touches a member, and does so on the UI thread, where the
    // object also lives and ends, so it cannot vanish between the check and the use.
    const std::weak_ptr<bool> alive = m_alive;
    m_commands = std::make_unique<CommandQueue>(
        [this, alive](const std::string& key, const std::string& line) {
            PostToUiThread([this, alive, key, line] {
                if (alive.lock())
                    CommandLine(key, line);
            });
        },
        [this, alive] {
            PostToUiThread([this, alive] {
                if (!alive.lock())
                    return;
                --m_commandsPending;
                CheckIdle();
            });
        });
    m_webhooks.SetIdleHook([this] { CheckIdle(); });
}

Integration::~Integration() = default;

void Integration::Notice(const std::string& line)
{
    Trace(line);
    if (m_notice)
        m_notice(line);
    else
        std::fprintf(stderr, "Quillet: %s\n", EscapeForDisplay(line).c_str());
}

void Integration::StartMetrics()
{
    const std::string address = m_settings.MetricsAddress();
    if (address.empty())
        return;
    // The page is made by a call, so the number of waiting sets is counted from the list at that
    // moment.
    m_metrics = std::make_unique<MetricsServer>([this] { return m_counters.Text(WaitingSets(), VersionText()); });
    bool loopback = true;
    std::string why;
    if (!m_metrics->Listen(address, loopback, why)) {
        // Without a server object MetricsPort() gives 0 again.
        m_metrics.reset();
        Notice("MetricsAddress: " + why + "; no metrics are served");
        return;
    }
    const std::string where = address.substr(0, address.rfind(':') + 1) + std::to_string(m_metrics->Port());
    Notice("Metrics at http://" + (where.front() == ':' ? "0.0.0.0" + where : where) + "/metrics");
    if (!loopback)
        Notice("Warning: the metrics at " + where + " can be read from other machines (MetricsAddress)");
}

std::uint16_t Integration::MetricsPort() const
{
    return m_metrics ? m_metrics->Port() : 0;
}

int Integration::WaitingSets() const
{
    int waiting = 0;
    for (int row = 0; row < m_list.Count(); ++row)
        if (m_list.Set(row).status == StatusPending && !m_list.Set(row).inProgress)
            ++waiting;
    return waiting;
}

bool Integration::Idle() const
{
    return m_commandsPending == 0 && m_webhooks.Idle();
}

void Integration::WhenIdle(std::function<void()> done, std::chrono::milliseconds webhookLimit)
{
    // Stored before the check, so `done` may already have run when WhenIdle returns.
    m_whenIdle.push_back(std::move(done));
    m_webhookLimit = webhookLimit;
    CheckIdle();
}

void Integration::CheckIdle()
{
    // The time limit for webhooks starts only once no program is pending; programs have their own
    // timeout.
    if (m_whenIdle.empty() || m_commandsPending > 0)
        return;
    const auto fire = [this] {
        // The timer goes and the list is emptied before the callbacks run, so one that calls
        // WhenIdle again adds to a fresh list and can start a new timer.
        m_webhookGrace.reset();
        for (auto& done : std::exchange(m_whenIdle, {}))
            done();
    };
    if (m_webhooks.Idle())
        return fire();
    // Every finished job and the webhooks' idle hook lead here; a timer already running is kept,
    // so these calls do not prolong the wait.
    if (m_webhookGrace)
        return;
    m_webhookGrace = std::make_unique<QTimer>();
    m_webhookGrace->setSingleShot(true);
    QObject::connect(m_webhookGrace.get(), &QTimer::timeout, [this, fire] {
        Notice("Webhooks still waiting for an answer are given up");
        fire();
    });
    m_webhookGrace->start(static_cast<int>(m_webhookLimit.count()));
}

void Integration::CommandLine(const std::string& key, const std::string& line)
{
    if (!key.empty()) {
        // Looked up when the line arrives, since the list may have changed while the program ran.
        // Without a row the line becomes a notice and is not lost.
        const int row = m_list.FindRow(key);
        if (row >= 0) {
            // Bytes as the program wrote them; like names, they are escaped where lines are shown.
            m_list.AddDetail(row, key, line, true);
            return;
        }
    }
    Notice(line);
}

void Integration::RunCommand(const char* label, const std::string& commandLine, const std::string& key,
                             const std::map<char, std::string>& values, std::string directory,
                             std::vector<std::pair<std::string, std::string>> environment, std::string input)
{
    std::string why;
    const auto split = SplitExecLine(commandLine, why);
    // After a failed split the expansion is skipped, so `why` keeps the reason from the split.
    const auto argv = split ? ExpandPlaceholders(*split, values, why) : std::nullopt;
    if (!argv) {
        CommandLine(key, std::string(label) + " was not run: " + why);
        return;
    }
    CommandQueue::Job job;
    job.label = label;
    job.key = key;
    job.request.argv = *argv;
    job.request.directory = std::move(directory);
    job.request.environment = std::move(environment);
    // The line feed lets a program that reads its input by lines get the JSON as a complete line.
    job.request.input = std::move(input) + "\n";
    job.request.timeout = TimeoutOf(m_settings.OnSetDoneTimeoutSeconds());
    // Counted only for a job that is really queued: a command line refused above gets no
    // `finished` call that would lower the count again.
    ++m_commandsPending;
    m_commands->Add(std::move(job));
}

void Integration::PassStarted(const std::string&)
{
    m_counters.PassStarted();
}

void Integration::SetDone(const SetDoneEvent& event)
{
    m_counters.SetDone(event.status, event.products.bytesVerified, event.products.bytesRepaired,
                       event.products.bytesExtracted);
    const std::string command = m_settings.OnSetDoneCommand();
    const std::string urls = m_settings.WebhookUrls();
    if (command.empty() && urls.empty())
        return;
    const std::string extractDir = ExtractDirFor(m_settings, event);
    // Made once, so the program and the webhooks get the same text with the same time.
    const std::string json = SetDoneJson(event, extractDir, UtcTimeStamp());
    if (!command.empty()) {
        const std::string dir = SetDirectory(event);
        RunCommand("OnSetDoneCommand", command, event.key,
                   {{'s', event.name}, {'d', event.relativeDir}, {'m', event.monitorDir}, {'p', dir},
                    {'r', event.status}, {'x', extractDir}},
                   dir,
                   {{"QUILLET_EVENT", "set-done"}, {"QUILLET_SET_NAME", event.name}, {"QUILLET_SET_DIR", dir},
                    {"QUILLET_STATUS", event.status}, {"QUILLET_RESULT", ResultWord(event.status)},
                    {"QUILLET_EXTRACT_DIR", extractDir}},
                   json);
    }
    if (!urls.empty())
        m_webhooks.Post(urls, m_settings.WebhookHeader(), json);
}

void Integration::PassDone(const PassDoneEvent& event)
{
    m_counters.PassDone(event.seconds, UnixNow());
    const std::string command = m_settings.OnPassDoneCommand();
    const std::string urls = m_settings.WebhookUrls();
    if (command.empty() && urls.empty())
        return;
    const std::string json = PassDoneJson(event, UtcTimeStamp());
    if (!command.empty()) {
        const std::string count = std::to_string(event.needingUser);
        // A pass has no row in the list, so the key is empty and the command's lines go out as
        // notices.
        RunCommand("OnPassDoneCommand", command, {}, {{'m', event.monitorDir}, {'c', count}}, event.monitorDir,
                   {{"QUILLET_EVENT", "pass-done"}, {"QUILLET_MONITOR_DIR", event.monitorDir},
                    {"QUILLET_SETS", std::to_string(event.sets)}, {"QUILLET_NEED_ATTENTION", count}},
                   json);
    }
    if (!urls.empty())
        m_webhooks.Post(urls, m_settings.WebhookHeader(), json);
}

} // namespace quillet
