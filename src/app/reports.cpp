// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/reports.h"

#include "app/messages.h"
#include "app/tracelog.h"
#include "platform/system.h"
#include "platform/threadmailbox.h"

#include <chrono>
#include <thread>

namespace quillet {

namespace {

// Sends the reports of background threads to the one window queue held in this atomic pointer.
// Most reports first wait while the pause flag is set, then post, so a paused thread stops at its
// next report. Without a window the message is dropped.
std::atomic<MessageQueue*> g_mainWindow{nullptr};

// False means that no window is set; the message and any set it owns are then destroyed.
bool Post(Message message)
{
    MessageQueue* window = g_mainWindow.load();
    if (!window)
        return false;
    window->Post(std::move(message));
    return true;
}

void PostKeyText(MessageId id, const std::string& key, const std::string& text)
{
    Post(Message{id, 0, KeyTextReport{key, text}});
}

} // namespace

void SetMainWindow(MessageQueue* window)
{
    g_mainWindow = window;
}

MessageQueue* MainWindow()
{
    return g_mainWindow.load();
}

std::atomic<bool>& PausedFlag()
{
    static std::atomic<bool> paused{false};
    return paused;
}

void WaitWhilePaused()
{
    while (PausedFlag().load())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void ReportStatus(const std::string& key, const std::string& text)
{
    WaitWhilePaused();
    PostKeyText(MessageId::ParStatus, key, text);
}

void ReportProgress(const std::string& key, const std::string& text)
{
    WaitWhilePaused();
    PostKeyText(MessageId::ParProgress, key, text);
}

void ReportDetail(const std::string& key, const std::string& text, bool waitIfPaused)
{
    // Traced before the wait, so the log has the line even while the report is held back.
    TraceFormat("[%s] %s", key.c_str(), text.c_str());
    // Passing false lets a line reach the window during a pause.
    if (waitIfPaused)
        WaitWhilePaused();
    PostKeyText(MessageId::ParAddDetails, key, text);
}

void ReportDone(const std::string& key, const std::string& text, bool deleteCompanions, std::int32_t status)
{
    WaitWhilePaused();
    Post(Message{MessageId::ParDone, 0, DoneReport{key, text, deleteCompanions, status}});
}

void ReportDone(const std::string& key, const std::string& text, bool deleteCompanions, std::int32_t status,
                SetProducts products)
{
    WaitWhilePaused();
    Post(Message{MessageId::ParDone, 0, DoneReport{key, text, deleteCompanions, status, std::move(products)}});
}

void ReportError(const std::string& text)
{
    WaitWhilePaused();
    Post(Message{MessageId::DoneError, 0, text});
}

void ReportRemove(const std::string& key)
{
    // Does not wait, so a removal gets through while processing is paused.
    Post(Message{MessageId::Remove, 0, key});
}

void ReportFoundSet(const std::string& name, const std::string& directory, const std::string& monitorDir,
                    std::set<std::string> memberFiles, std::vector<std::string> companionFiles)
{
    auto set = MakeWorkSet(name, directory, monitorDir, std::move(memberFiles), std::move(companionFiles));
    WaitWhilePaused();
    // The thread id tells the window whom to acknowledge. When nothing was posted no
    // acknowledgement can come, and waiting for one would block the scanner.
    if (!Post(Message{MessageId::FoundPar, CurrentThreadId(), std::move(set)}))
        return;
    WaitForThreadMessage(kFoundSetAcknowledgement);
}

void ReportNoSets()
{
    Post(Message{MessageId::ParNoPars, 0, {}});
}

void ReportPause()
{
    // Posted without waiting: with the flag already set, the wait would hold back the very message
    // that announces the pause.
    Post(Message{MessageId::Pause, 0, {}});
}

} // namespace quillet
