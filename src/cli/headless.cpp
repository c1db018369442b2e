#include "cli/headless.h"

#include "control/controller.h"
#include "app/messages.h"
#include "app/quilletapp.h"
#include "app/reports.h"
#include "app/userprompts.h"
#include "cli/consoleview.h"
#include "cli/terminalpassword.h"
#include "platform/repeatingtimer.h"
#include "platform/system.h"
#include "platform/uithread.h"
#include "worker/threadjobs.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace quillet {

namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int signal)
{
    const char code = static_cast<char>(signal);
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &code, 1);
}

class QtCountdownTimer : public CountdownTimer {
public:
    explicit QtCountdownTimer(std::function<void()> onTick)
        : m_timer(1000, std::move(onTick))
    {
    }
    void Start() override { m_timer.Start(); }
    void Stop() override { m_timer.Stop(); }

private:
    RepeatingTimer m_timer;
};

// Boxes from background threads go to standard error; a password is asked on the terminal without
// echo when there is one, else the answer is empty.
class ConsolePrompts : public UserPrompts {
public:
    void MessageBox(const std::string& text, const std::string& caption) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
    }
    std::optional<std::string> Password(const std::string& prompt, int maxLength) override
    {
        return ReadPasswordFromTerminal(prompt, maxLength);
    }
};

class ConsoleSystemActions : public SystemActions {
public:
    void Beep() override
    {
        std::fputc('\a', stderr);
        std::fflush(stderr);
    }
    bool RequestShutdown() override { return RequestSystemPowerOff(); }
};

// Counts running scans, so that --once knows when the first pass has really ended.
class CountingJobs : public ThreadJobs {
public:
    int running = 0;
    bool started = false;

    void StartScan(const std::string& monitorDir) override
    {
        ++running;
        started = true;
        ThreadJobs::StartScan(monitorDir);
    }
};

class HeadlessRunner {
public:
    HeadlessRunner(QuilletApp& app, const FrontEndOptions& options)
        : m_options(options)
        , m_settings(app.Settings())
        , m_view(stdout, stderr)
        , m_timer([this] { m_controller.OnTimer(); })
        , m_controller({app.Settings(), m_view, m_jobs, m_timer, m_system, app.Paused()})
    {
        m_view.Attach(m_controller.List());
        m_controller.List().SetObserver(&m_view);
        m_view.SetCloseHook([this] { QCoreApplication::exit(ExitStatus()); });
        m_jobs.SetScanFinishedHook([this] {
            PostToUiThread([this] {
                --m_jobs.running;
                CheckPassOver();
            });
        });
        m_window.SetWakeHook([this] {
            PostToUiThread([this] {
                m_controller.PumpMessages(m_window);
                CheckPassOver();
            });
        });
        m_controller.LoadHistory();
        m_controller.MonitorBox().SetText(app.Settings().MonitorDir());
    }

    int Run()
    {
        WatchSignals();
        WatchTerminal();
        SetMainWindow(&m_window);
        SetUserPrompts(&m_prompts);
        m_settings.SetGoOnLoad(); // the first pass starts at once, as the go switch asks
        m_controller.OnFirstShow();
        const int status = QCoreApplication::exec();
        SetMainWindow(nullptr);
        SetUserPrompts(nullptr);
        return status;
    }

private:
    int ExitStatus() const
    {
        if (m_view.ErrorShown())
            return 1;
        const MainList& list = m_controller.List();
        for (int row = 0; row < list.Count(); ++row) {
            const std::string& text = list.Status(row);
            if (text != "Done" && text != "Already Verified" && text != "Verified")
                return 1;
        }
        return 0;
    }

    void CheckPassOver()
    {
        if (m_options.once && m_jobs.started && m_jobs.running == 0 && !m_controller.Busy()
            && !m_controller.HasEligibleRow())
            QCoreApplication::exit(ExitStatus());
    }

    void WatchSignals()
    {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_signals = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(m_signals.get(), &QSocketNotifier::activated, [this] {
            char code = 0;
            while (::read(g_signalPipe[0], &code, 1) == 1) {
                if (code == SIGUSR1)
                    m_controller.OnGo();
                else
                    QCoreApplication::exit(130);
            }
        });
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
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
                m_stdin->setEnabled(false);
                return;
            }
            for (ssize_t i = 0; i < n; ++i) {
                const std::string& caption = m_controller.GoCaption();
                if ((buffer[i] == 'p' && caption == kCaptionPause) || (buffer[i] == 'c' && caption == kCaptionContinue))
                    m_controller.OnGo();
            }
        });
    }

    FrontEndOptions m_options;
    SettingsStore& m_settings;
    MessageQueue m_window;
    CountingJobs m_jobs;
    ConsoleSystemActions m_system;
    ConsolePrompts m_prompts;
    ConsoleView m_view;
    QtCountdownTimer m_timer;
    Controller m_controller;
    std::unique_ptr<QSocketNotifier> m_signals;
    std::unique_ptr<QSocketNotifier> m_stdin;
};

} // namespace

int RunHeadless(QuilletApp& app, const FrontEndOptions& options)
{
    HeadlessRunner runner(app, options);
    return runner.Run();
}

} // namespace quillet
