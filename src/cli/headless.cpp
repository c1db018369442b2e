// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/headless.h"

#include "app/quilletapp.h"
#include "cli/checkcommand.h"
#include "cli/consoleview.h"
#include "control/session.h"
#include "integration/integration.h"
#include "platform/uithread.h"
#include "web/webfrontend.h"
#include "web/webservice.h"
#include "web/webtoken.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <optional>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace quillet {

namespace {

// Runs a session without a window on the Qt event loop. RunHeadless settles the web address, then
// HeadlessRunner connects a Session to the console view or to a web front-end built on that view.
// Run installs the signal and terminal watchers, starts the web service if one is wanted, starts
// the session and enters the loop. Signals, the end of a single pass, the close hook and a refused
// directory leave the loop through QCoreApplication::exit, after which Run stops the service and
// the session. This pipe carries signal numbers from the handler into the loop.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where few calls are allowed; write is one of them. The pipe does not
// block, so a full one drops the byte instead of hanging the process.
void OnSignal(int signal)
{
    const char code = static_cast<char>(signal);
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &code, 1);
}

class HeadlessRunner {
public:
    HeadlessRunner(QuilletApp& app, const FrontEndOptions& options, std::optional<WebEndpoint> web)
        : m_options(options)
        , m_view(stdout, stderr, ViewOptions(options))
        , m_web(MakeWebFrontEnd(app, web.has_value()))
        , m_session(app.Settings(), app.Paused(), m_web ? static_cast<FrontEnd&>(*m_web) : m_view)
        , m_endpoint(std::move(web))
        , m_settingsPath(app.Settings().Path())
        , m_settings(app.Settings())
        , m_integration(app.Settings(), m_session.List())
    {
        m_integration.SetNoticeHook([this](const std::string& line) { m_view.Notice(line); });
        m_session.AddObserver(&m_integration);
        m_view.Attach(m_session.List());
        m_view.SetMonitorDirSource([this] { return m_session.MonitorBox().Text(); });
        m_session.GetController().SetAlwaysVerifyOnly(options.verifyOnly);
        // The list gets one observer here: the web front-end when there is one, otherwise the
        // console view.
        if (m_web) {
            m_web->Attach(m_session.List());
            m_session.List().SetObserver(m_web.get());
        } else {
            m_session.List().SetObserver(&m_view);
        }
        // The status is computed when the hook fires, so it reflects the rows as they are at that
        // moment.
        m_view.SetCloseHook([this] { QCoreApplication::exit(ExitStatus()); });
        m_session.SetProgressHook([this] { CheckPassOver(); });
        // One pass has no later pass to leave a file still being written to.
        if (options.once)
            m_session.ForceWatch(false);
        else if (options.watch)
            m_session.ForceWatch(true);
        // Returning false refuses the scan. Calling exit() before the event loop runs has no
        // effect, which is why a direct call would be lost on the first pass.
        m_session.SetScanGate([](const std::string& monitorDir) {
            if (ClaimDirectoryForConsole(monitorDir))
                return true;
            // The first pass starts before exec(), so the exit is posted.
            PostToUiThread([] { QCoreApplication::exit(kExitDirectoryHeld); });
            return false;
        });
    }

    int Run()
    {
        // Comes first so that a signal during the web start waits in the pipe until the loop reads
        // it.
        WatchSignals();
        WatchTerminal();
        if (m_endpoint && !StartWeb())
            return 2;
        m_integration.StartMetrics();
        m_session.Start(true); // the first pass starts at once, as the go switch asks
        const int status = QCoreApplication::exec();
        // The service was built on m_session, so it stops first, while the session is still
        // running.
        if (m_service)
            m_service->Stop();
        m_session.Stop();
        m_session.RemoveObserver(&m_integration);
        return status;
    }

private:
    std::unique_ptr<WebFrontEnd> MakeWebFrontEnd(QuilletApp& app, bool wanted)
    {
        // The null pointer is what the constructor and Run's later steps take as "no web page".
        if (!wanted)
            return nullptr;
        WebFrontEndOptions web;
        web.terminal = ::isatty(STDIN_FILENO) != 0;
        // Reads the setting on each call, so a changed value applies without a restart. The limit
        // is applied in long long before narrowing to int: 100000 becomes 86400.
        web.promptTimeoutSeconds = [&settings = app.Settings()] {
            return static_cast<int>(std::min<long long>(LeadingNumber(settings.WebPromptTimeoutSeconds()), 86400));
        };
        return std::make_unique<WebFrontEnd>(m_view, &m_view, std::move(web));
    }

    bool StartWeb()
    {
        m_service = std::make_unique<WebService>(m_session, *m_web, m_settings);
        std::string why;
        if (!m_service->Start(*m_endpoint, WebTokenPath(m_settingsPath), why)) {
            std::fprintf(stderr, "quillet: the web page cannot be served at %s: %s\n",
                         m_endpoint->Url(m_endpoint->port).c_str(), why.c_str());
            return false;
        }
        // The address without its token: these lines go to the journal.
        m_view.Notice("web page at " + m_service->Url());
        if (!m_endpoint->LoopbackOnly())
            m_view.Notice("Warning: the web page can be reached from other machines at " + m_service->Url() +
                            "; whoever has its token can drive Quillet");
        return true;
    }

    static ConsoleOptions ViewOptions(const FrontEndOptions& options)
    {
        ConsoleOptions view;
        view.terminal = ::isatty(STDOUT_FILENO) != 0;
        view.json = options.json;
        view.verifyOnly = options.verifyOnly;
        // One pass with nobody at a terminal to continue it would wait on a full disk for good.
        view.waitsForDiskSpace = !options.once || ::isatty(STDIN_FILENO) != 0;
        return view;
    }

    // Gives 0 only if no error box was shown and each row ended in one of the three finished
    // states. An empty list also gives 0; a single row with another status gives 1.
    int ExitStatus() const
    {
        if (m_view.ErrorShown())
            return 1;
        const MainList& list = m_session.GetController().List();
        for (int row = 0; row < list.Count(); ++row) {
            const std::string& text = list.Status(row);
            if (text != "Done" && text != "Already Verified" && text != "Verified")
                return 1;
        }
        return 0;
    }

    void CheckPassOver()
    {
        // The programs and webhooks of the pass still get their turn before the exit; webhooks
        // that still wait for an answer hold it 15 s at most.
        if (m_options.once && m_session.PassOver() && !m_exiting) {
            // Set before WhenIdle, since the progress hook can fire again while the integration
            // finishes and would otherwise request a second exit.
            m_exiting = true;
            m_integration.WhenIdle([this] { QCoreApplication::exit(ExitStatus()); }, std::chrono::seconds(15));
        }
    }

    void WatchSignals()
    {
        // Created before the handlers are installed, because they write to it. If it fails, the
        // signals keep their previous behaviour.
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_signals = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(m_signals.get(), &QSocketNotifier::activated, [this] {
            char code = 0;
            // One activation may stand for several signals, so this reads until the empty
            // non-blocking pipe returns an error.
            while (::read(g_signalPipe[0], &code, 1) == 1) {
                if (code == SIGUSR1)
                    m_session.GetController().OnGo();
                else {
                    m_view.EndOpenLine();
                    // 130 is the shell convention for SIGINT, 128 + 2; SIGTERM ends with the same
                    // status here.
                    QCoreApplication::exit(130);
                }
            }
        });
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        // Lets many interrupted system calls resume instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGUSR1, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }

    // "p" or "c" and Enter pause and continue, as the Go button would.
    void WatchTerminal()
    {
        if (!::isatty(STDIN_FILENO))
            return;
        m_stdin = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(m_stdin.get(), &QSocketNotifier::activated, [this] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                // A descriptor at end of file stays readable, so an enabled notifier would fire
                // without pause.
                m_stdin->setEnabled(false);
                return;
            }
            Controller& controller = m_session.GetController();
            for (ssize_t i = 0; i < n; ++i) {
                // Read again for each byte, because OnGo may have changed it: a line "pc" can
                // pause and then continue. Other characters, the newline included, do nothing.
                const ControllerState state = controller.State();
                if ((buffer[i] == 'p' && IsRunning(state)) || (buffer[i] == 'c' && state == ControllerState::Paused))
                    controller.OnGo();
            }
        });
    }

    // Members are built in this order, whatever the initializer list says: m_web takes m_view,
    // m_session takes one of those two, and m_integration takes the session's list.
    FrontEndOptions m_options;
    ConsoleView m_view;
    std::unique_ptr<WebFrontEnd> m_web;
    Session m_session;
    std::optional<WebEndpoint> m_endpoint;
    std::string m_settingsPath;
    SettingsStore& m_settings;
    std::unique_ptr<WebService> m_service;
    Integration m_integration;
    bool m_exiting = false;
    std::unique_ptr<QSocketNotifier> m_signals;
    std::unique_ptr<QSocketNotifier> m_stdin;
};

} // namespace

// An address given in the options wins over the one in the settings; with both empty no page is
// served. An address that cannot be parsed returns 2 before any session is built.
int RunHeadless(QuilletApp& app, const FrontEndOptions& options)
{
    std::optional<WebEndpoint> web;
    const std::string address = options.web.empty() ? app.Settings().WebAddress() : options.web;
    if (!address.empty()) {
        web = ParseWebEndpoint(address);
        if (!web) {
            std::fprintf(stderr, "quillet: --web needs [ADDRESS:]PORT, not %s\n", address.c_str());
            return 2;
        }
    }
    HeadlessRunner runner(app, options, std::move(web));
    return runner.Run();
}

} // namespace quillet
