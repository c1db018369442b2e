// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/checkcommand.h"

#include "app/messages.h"
#include "app/reports.h"
#include "app/userprompts.h"
#include "platform/instancelock.h"
#include "platform/paths.h"
#include "platform/readfile.h"
#include "repair/enginefactory.h"
#include "scan/volumenaming.h"
#include "worker/threadjobs.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace quillet {

namespace {

constexpr int kExitComplete = 0;
constexpr int kExitRepairable = 1;
constexpr int kExitNotRepairable = 2;
constexpr int kExitError = 3;

void PrintUsage()
{
    std::fprintf(stderr, "usage: quillet --check [--verify-only] FILE.par2|FILE.par|FILE.sfv|FILE.md5\n");
}

// Prints what the engine reports; progress stays on one line on a terminal and is left out
// elsewhere, where it would only be noise.
class CheckPrinter {
public:
    explicit CheckPrinter(bool terminal)
        : m_terminal(terminal)
    {
    }

    void Print(const Message& message)
    {
        // Payloads other than these two kinds are dropped without output.
        if (const auto* report = std::get_if<KeyTextReport>(&message.payload)) {
            if (message.id == MessageId::ParProgress) {
                if (m_terminal) {
                    // No newline, so the next progress text overwrites this one; the trailing
                    // spaces cover what a slightly longer text left behind.
                    std::printf("\r%s%%   ", report->text.c_str());
                    m_progressShown = true;
                }
            } else if (message.id == MessageId::ParStatus) {
                Line("[" + report->text + "]");
            } else {
                Line(report->text);
            }
        } else if (const auto* done = std::get_if<DoneReport>(&message.payload)) {
            Line("Result: " + done->text);
        }
    }

private:
    void Line(const std::string& text)
    {
        // The flag is set only on a terminal, so redirected output never receives the escape
        // sequence.
        if (m_progressShown)
            std::printf("\r\x1b[K"); // clear the progress line before the next text
        m_progressShown = false;
        std::printf("%s\n", EscapeForDisplay(text).c_str());
    }

    bool m_terminal;
    bool m_progressShown = false;
};

// The check has no way to be continued once paused: a full disk fails the write. Boxes are only
// traced, and no password is given, as without any front-end.
class CheckPrompts : public UserPrompts {
public:
    void MessageBox(const std::string&, const std::string&) override {}
    std::optional<std::string> Password(const std::string&, int) override { return std::nullopt; }
    bool WaitsForDiskSpace() override { return false; }
};

} // namespace

bool IsCheckCommand(const std::vector<std::string>& args)
{
    return !args.empty() && args.front() == "--check";
}

// A failed repair and an impossible one share a status, and any code not listed counts as an
// error.
int CheckExitStatus(int resultCode)
{
    switch (resultCode) {
    case ResultSuccess: return kExitComplete;
    case ResultRepairPossible: return kExitRepairable;
    case ResultRepairNotPossible:
    case ResultRepairFailed: return kExitNotRepairable;
    default: return kExitError;
    }
}

bool ClaimDirectoryForConsole(const std::string& directory)
{
    // Zero means the claim succeeded, a positive value is the holder's process id, and a negative
    // one means the holder is not known.
    const pid_t holder = ClaimDirectory(directory);
    if (holder == 0)
        return true;
    const std::string who = holder > 0 ? "process " + std::to_string(holder) : "process unknown";
    std::fprintf(stderr, "quillet: %s is being processed by another instance (%s)\n", directory.c_str(), who.c_str());
    return false;
}

int RunCheck(const std::vector<std::string>& args)
{
    bool verifyOnly = false;
    std::string path;
    // args[0] is the --check that IsCheckCommand matched. --verify-only may stand before or after
    // the path. Any other word is taken as the path, even one starting with a dash, and a second
    // such word ends in the usage text.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--verify-only")
            verifyOnly = true;
        else if (path.empty())
            path = args[i];
        else {
            PrintUsage();
            return kExitError;
        }
    }
    if (path.empty()) {
        PrintUsage();
        return kExitError;
    }
    if (!PathExists(path)) {
        std::fprintf(stderr, "quillet: no such file: %s\n", EscapeForDisplay(path).c_str());
        return kExitError;
    }
    if (IsDirectory(path)) {
        std::fprintf(stderr, "quillet: %s is a directory, not a file\n", EscapeForDisplay(path).c_str());
        return kExitError;
    }
    // A FIFO or device would hold the check in its first read.
    if (!IsRegularFile(path)) {
        std::fprintf(stderr, "quillet: %s is not a regular file\n", EscapeForDisplay(path).c_str());
        return kExitError;
    }
    // The directory keeps its trailing separator: "/a/b.sfv" splits into "/a/" and "b.sfv", while
    // a bare "b.sfv" gets "./".
    const auto slash = path.rfind(kPathSeparator);
    const std::string directory = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Made before the directory is claimed, so an unsupported file type is refused without taking
    // the claim.
    auto engine = MakeEngine(UpperExtension(name), name);
    if (!engine) {
        std::fprintf(stderr, "quillet: %s is not a PAR 2.0, PAR 1.0, SFV or MD5 file\n",
                     EscapeForDisplay(name).c_str());
        return kExitError;
    }
    if (!ClaimDirectoryForConsole(directory))
        return kExitDirectoryHeld;

    // The queue and prompts are registered before the thread starts, since the engine may use them
    // at once. Both live on this stack frame, so the thread has to be joined and the pointers
    // cleared before returning.
    MessageQueue window;
    SetMainWindow(&window);
    CheckPrompts prompts;
    SetUserPrompts(&prompts);
    // Atomic because the loop polls it while the thread runs; ok and stopped are plain because
    // they are read only after the join.
    std::atomic<bool> finished{false};
    bool ok = false;
    bool stopped = false;
    std::thread run([&] {
        RunSetStep(name, [&] {
            // The exception is noted for the exit status, then passed on so that RunSetStep still
            // sees it.
            try {
                std::vector<std::string> processed, backups, data, extra;
                ok = engine->VerifyAndRepair(directory, name, processed, backups, data, extra, verifyOnly);
            } catch (...) {
                stopped = true;
                throw;
            }
        });
        finished = true;
        window.Wake(); // the loop below need not wait out its timeout
    });
    CheckPrinter printer(::isatty(STDOUT_FILENO) != 0);
    for (;;) {
        // The finished flag is looked at only when a wait brings no message, so queued output is
        // printed before the loop ends. The 50 ms limit bounds the delay if no wake arrives.
        auto message = window.WaitTake(std::chrono::milliseconds(50));
        if (message) {
            printer.Print(*message);
            // One write per burst of lines, not one per line: a long list sends millions.
            if (window.Empty())
                std::fflush(stdout);
        } else if (finished)
            break;
    }
    run.join();
    // The thread can post a message and set finished just after a wait came back empty, and the
    // loop then ends with that message still queued. After the join nothing more comes from that
    // thread, so this empties the queue.
    while (auto late = window.TryTake())
        printer.Print(*late);
    SetMainWindow(nullptr);
    SetUserPrompts(nullptr);
    if (ok)
        std::printf("Result: Success\n");
    // Tested first, because after an exception the engine's last result need not describe this
    // run.
    if (stopped)
        return kExitError;
    return ok ? kExitComplete : CheckExitStatus(engine->LastResult());
}

} // namespace quillet
