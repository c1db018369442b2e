// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/session.h"

#include "app/reports.h"
#include "app/settingsstore.h"
#include "app/tracelog.h"
#include "app/userprompts.h"
#include "control/watchedpasses.h"
#include "control/passnotice.h"
#include "platform/notifier.h"
#include "platform/repeatingtimer.h"
#include "platform/system.h"
#include "platform/uithread.h"
#include "worker/threadjobs.h"

namespace quillet {

// The scanner and worker threads, counting the scans that run.
class Session::WorkerJobs : public Jobs {
public:
    // Raised in StartScan and lowered in Session::ScanEnded, which the scan-finished hook reaches
    // through a post to the UI thread.
    int running = 0;
    // Never reset: it only keeps PassOver false until the first scan has started.
    bool started = false;

    explicit WorkerJobs(std::function<void()> scanEnded) { m_threads.SetScanFinishedHook(std::move(scanEnded)); }

    std::function<bool(const std::string&)> gate;
    std::function<void()> scanStarting;

    void StartScan(const std::string& monitorDir, bool nameVolumes) override
    {
        // A refused scan returns before anything is counted or announced, so it neither begins a
        // pass nor leaves a running scan to wait for.
        if (gate && !gate(monitorDir))
            return;
        // Runs before the scanner thread starts, so the pass's start time is taken and observers
        // are told before the scan does any work.
        if (scanStarting)
            scanStarting();
        ++running;
        started = true;
        m_threads.StartScan(monitorDir, nameVolumes);
    }
    bool ScanRunning() const override { return running > 0; }
    void StartProcessRun(bool verifyOnly, std::shared_ptr<SetWorker>& slot, const std::string& name,
                         const std::string& directory, const std::string& relativeDir,
                         const std::string& monitorDir) override
    {
        m_threads.StartProcessRun(verifyOnly, slot, name, directory, relativeDir, monitorDir);
    }
    void StartDeleteRun(std::shared_ptr<SetWorker>& slot, const std::string& name, const std::string& directory,
                        const std::string& relativeDir, const std::string& monitorDir, bool removeRowWhenDone,
                        std::vector<std::string> deleteList) override
    {
        m_threads.StartDeleteRun(slot, name, directory, relativeDir, monitorDir, removeRowWhenDone,
                                 std::move(deleteList));
    }
    void DeleteListedFiles(const std::string& name, const std::string& monitorDir,
                           const std::vector<std::string>& files) override
    {
        m_threads.DeleteListedFiles(name, monitorDir, files);
    }

private:
    ThreadJobs m_threads;
};

// Adapts RepeatingTimer to the interface the controller drives: the controller starts and stops
// it, and each tick comes back to Controller::OnTimer.
class Session::RestartTimer : public CountdownTimer {
public:
    explicit RestartTimer(std::function<void()> onTick)
        : m_timer(1000, std::move(onTick))
    {
    }
    void Start() override { m_timer.Start(); }
    void Stop() override { m_timer.Stop(); }

private:
    RepeatingTimer m_timer;
};

// The beep goes to the front-end, while the shutdown request goes straight to the platform layer.
class Session::DoneActions : public SystemActions {
public:
    explicit DoneActions(FrontEnd& frontEnd)
        : m_frontEnd(frontEnd)
    {
    }
    void Beep() override { m_frontEnd.Beep(); }
    bool RequestShutdown(std::string& why) override { return RequestSystemPowerOff(why); }

private:
    FrontEnd& m_frontEnd;
};

// Background threads' questions, already carried to the UI thread, go to the front-end.
class Session::BackgroundPrompts : public UserPrompts {
public:
    explicit BackgroundPrompts(FrontEnd& frontEnd)
        : m_frontEnd(frontEnd)
    {
    }
    void MessageBox(const std::string& text, const std::string& caption) override
    {
        m_frontEnd.ShowMessageBox(text, caption);
    }
    void DiskSpaceLow(const std::string& text, const std::string& caption) override
    {
        m_frontEnd.DiskSpaceLow(text, caption);
    }
    bool WaitsForDiskSpace() override { return m_frontEnd.WaitsForDiskSpace(); }
    std::optional<std::string> Password(const std::string& prompt, int maxLength) override
    {
        return m_frontEnd.AskPassword(prompt, maxLength);
    }

private:
    FrontEnd& m_frontEnd;
};

namespace {

// Runs fn later on the UI thread, unless the session has gone by then.
void PostWhileAlive(const std::weak_ptr<bool>& alive, std::function<void()> fn)
{
    // The check is made when the call runs, not when it is posted. `fn` may hold a raw `this`,
    // because it is skipped once m_alive has gone.
    PostToUiThread([alive, fn = std::move(fn)] {
        if (alive.lock())
            fn();
    });
}

} // namespace

// Members are built in the header's order, not the order written here. m_alive comes first so that
// weak pointers can be taken from it, and the jobs, timer and system objects precede m_controller,
// which is handed references to them. The lambdas may name members not built yet because they run
// only later.
Session::Session(SettingsStore& settings, std::atomic<bool>& paused, FrontEnd& frontEnd)
    : m_settings(settings)
    , m_frontEnd(frontEnd)
    , m_jobs(std::make_unique<WorkerJobs>([this, alive = std::weak_ptr<bool>(m_alive)] { PostWhileAlive(alive, [this] { ScanEnded(); }); }))
    , m_timer(std::make_unique<RestartTimer>([this] { m_controller.OnTimer(); }))
    , m_system(std::make_unique<DoneActions>(frontEnd))
    , m_prompts(std::make_unique<BackgroundPrompts>(frontEnd))
    , m_controller({settings, frontEnd, *m_jobs, *m_timer, *m_system, paused})
    , m_watch(std::make_unique<WatchedPasses>(settings, m_controller))
    , m_watchTimer(std::make_unique<RepeatingTimer>(1000, [this] { m_watch->Tick(); }))
    , m_notice(std::make_unique<PassNotice>(settings, MakeDesktopNotifier()))
{
    m_jobs->scanStarting = [this] { ScanStarting(); };
    m_controller.SetDoneHook([this](int row, const DoneReport& report) { SetDone(row, report); });
    m_controller.SetRestartHold([this] { return m_watch->HoldRestart(); });
    // Reports come from background threads, hence the atomic flag. The first one sets it and posts
    // a pump; later ones find it set and return, so three reports before the pump runs cost one
    // event.
    m_queue.SetWakeHook([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (m_wakePending.exchange(true))
            return;
        PostWhileAlive(alive, [this] {
            // Cleared before draining: a report that arrives during Pump then posts a new wake-up.
            // Cleared afterwards, such a report could be left in the queue with nothing to wake
            // it.
            m_wakePending = false;
            Pump();
        });
    });
    // The hook is set before the text is, so the front-end receives MonitorBoxChanged while this
    // constructor is still running and must cope without a finished Session.
    m_controller.MonitorBox().SetChangeHook([this] { m_frontEnd.MonitorBoxChanged(); });
    m_controller.LoadHistory();
    m_controller.MonitorBox().SetText(settings.MonitorDir());
}

Session::~Session()
{
    Stop();
}

void Session::Start(bool goAtOnce)
{
    m_started = true;
    // The queue and the prompts are registered before OnFirstShow, so a pass started there already
    // has somewhere to send its reports and questions.
    SetMainWindow(&m_queue);
    SetUserPrompts(m_prompts.get());
    if (goAtOnce)
        m_settings.SetGoOnLoad();
    m_controller.OnFirstShow();
    m_watchTimer->Start();
    ReportSettingProblems();
}

void Session::ReportSettingProblems()
{
    // Once a run, when the front-end is up: a hand-written value that cannot be used otherwise goes
    // unnoticed while its default quietly takes its place.
    const std::vector<std::string> problems = m_settings.SettingProblems();
    if (problems.empty())
        return;
    std::string text;
    for (const std::string& problem : problems) {
        Trace(problem);
        text += (text.empty() ? "" : "\n") + problem;
    }
    // Posted rather than shown here, so Start returns before the box opens. The text is captured
    // by value because the local is gone by then.
    PostWhileAlive(m_alive, [this, text] { m_frontEnd.ShowMessageBox(text, kAppTitle); });
}

void Session::Stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit Stop, and keeps a
    // session that was never started from clearing the global targets.
    if (!m_started)
        return;
    m_started = false;
    m_watchTimer->Stop();
    SetMainWindow(nullptr);
    SetUserPrompts(nullptr);
}

void Session::SetScanGate(std::function<bool(const std::string& monitorDir)> gate)
{
    m_jobs->gate = std::move(gate);
}

void Session::ForceWatch(std::optional<bool> on)
{
    m_watch->Force(on);
}

void Session::SetNotifier(std::unique_ptr<Notifier> notifier)
{
    m_notice->SetNotifier(std::move(notifier));
}

void Session::AddObserver(SessionObserver* observer)
{
    m_observers.push_back(observer);
}

void Session::RemoveObserver(SessionObserver* observer)
{
    // Removes every occurrence, so an observer added twice is gone after one call; an unknown
    // pointer changes nothing. The notifying loops walk this vector directly, so it must not be
    // changed from inside an observer's call.
    std::erase(m_observers, observer);
}

void Session::ScanStarting()
{
    // The watch hears of each scan that starts, including a rescan that does not begin a new pass.
    m_watch->ScanStarted();
    if (m_passRunning)
        return; // a rescan inside a pass that has not ended
    m_passRunning = true;
    m_passStart = std::chrono::steady_clock::now();
    for (SessionObserver* observer : m_observers)
        observer->PassStarted(m_controller.MonitorBox().Text());
}

void Session::SetDone(int row, const DoneReport& report)
{
    if (m_observers.empty())
        return;
    const MainList& list = m_controller.List();
    const WorkSet& set = list.Set(row);
    // Filled by position, so the order must match the fields of SetDoneEvent: a new field in the
    // middle would shift the values after it.
    SetDoneEvent event{SetKey(set), set.name, set.directory, set.relativeDir, set.monitorDir, report.text,
                       m_controller.VerifyOnly(), report.products};
    for (SessionObserver* observer : m_observers)
        observer->SetDone(event);
}

bool Session::PassOver() const
{
    // An ended scan is not enough: with no scan running but one row still waiting, HasEligibleRow
    // keeps the pass open, and Busy does the same while the controller is working.
    return m_jobs->started && m_jobs->running == 0 && !m_controller.Busy() && !m_controller.HasEligibleRow();
}

void Session::Pump()
{
    m_controller.PumpMessages(m_queue);
    CheckPassEnded();
    if (m_progress)
        m_progress();
}

void Session::ScanEnded()
{
    // Lowered first, so ScanRunning already answers false inside the controller's ScanEnded when
    // this was the last scan. Should a new scan start in there, the count is up again before
    // CheckPassEnded looks.
    --m_jobs->running;
    m_controller.ScanEnded();
    CheckPassEnded();
    if (m_progress)
        m_progress();
}

void Session::PassEndedForObservers()
{
    // Cleared before the early return, so the next scan counts as a new pass even when nobody
    // observes.
    m_passRunning = false;
    if (m_observers.empty())
        return;
    const MainList& list = m_controller.List();
    PassDoneEvent event;
    event.monitorDir = m_controller.MonitorBox().Text();
    event.sets = list.Count();
    // Counts all rows that need the user now, including those an earlier notice already named.
    for (int row = 0; row < list.Count(); ++row)
        if (RowNeedsUser(list, row))
            ++event.needingUser;
    // The steady clock is not moved by changes to the system time. The result keeps fractions:
    // 90,500 ms gives 90.5.
    event.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_passStart).count();
    for (SessionObserver* observer : m_observers)
        observer->PassDone(event);
}

// Before the progress hook, which may end the program when the pass is over.
void Session::CheckPassEnded()
{
    const bool over = PassOver();
    // PassOver stays true for as long as nothing runs, so only the change from false to true
    // counts: checks giving false, true, true announce the end once.
    if (over && !m_passWasOver) {
        m_notice->PassEnded(m_controller.List());
        PassEndedForObservers();
    }
    m_passWasOver = over;
}

} // namespace quillet
