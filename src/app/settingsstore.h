// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/settingsfile.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillet {

// Every user setting with its type and default. Each read goes to the file, so a change takes
// effect at the next read; safe from any thread.
class SettingsStore {
public:
    explicit SettingsStore(std::string path = SettingsFile::DefaultPath());

    static constexpr int kHistorySize = 25;

    // Booleans are stored as "true"/"false"; "false", "0", "no" and "off" in any case read as false,
    // "true", "1", "yes" and "on" as true, anything else as the default.
    bool UseRecycleBin() const { return ReadBool("UseRecycleBin"); }
    bool DeleteWhenDone() const { return ReadBool("DeleteWhenDone"); }
    bool MinSysTray() const { return ReadBool("MinSysTray"); }
    bool RecurseMonitorDir() const { return ReadBool("RecurseMonitorDir"); }
    bool MoveNonRar() const { return ReadBool("MoveNonRar"); }
    bool DeleteDirsWhenDone() const { return ReadBool("DeleteDirsWhenDone"); }
    bool EmptyDirsUseRecycleBin() const { return ReadBool("EmptyDirsUseRecycleBin"); }
    bool KeepWorkItemInFocus() const { return ReadBool("KeepWorkItemInFocus"); }
    bool CloseToTray() const { return ReadBool("CloseToTray"); }
    bool AskVerifyOnly() const { return ReadBool("AskVerifyOnly"); }
    // Off unless set: a pass starts when the monitor tree has changed and then stayed still.
    bool WatchMonitorDir() const { return ReadBool("WatchMonitorDir", false); }
    // A desktop notification when a pass ends with sets that need the user.
    bool Notify() const { return ReadBool("Notify"); }

    void SetUseRecycleBin(bool v) const { WriteBool("UseRecycleBin", v); }
    void SetDeleteWhenDone(bool v) const { WriteBool("DeleteWhenDone", v); }
    void SetMinSysTray(bool v) const { WriteBool("MinSysTray", v); }
    void SetRecurseMonitorDir(bool v) const { WriteBool("RecurseMonitorDir", v); }
    void SetMoveNonRar(bool v) const { WriteBool("MoveNonRar", v); }
    void SetDeleteDirsWhenDone(bool v) const { WriteBool("DeleteDirsWhenDone", v); }
    void SetEmptyDirsUseRecycleBin(bool v) const { WriteBool("EmptyDirsUseRecycleBin", v); }
    void SetKeepWorkItemInFocus(bool v) const { WriteBool("KeepWorkItemInFocus", v); }
    void SetCloseToTray(bool v) const { WriteBool("CloseToTray", v); }
    void SetAskVerifyOnly(bool v) const { WriteBool("AskVerifyOnly", v); }
    void SetWatchMonitorDir(bool v) const { WriteBool("WatchMonitorDir", v); }
    void SetNotify(bool v) const { WriteBool("Notify", v); }

    // A text that does not fit what a value can be reads as its default (SettingProblems() says so).
    std::string ExtractDir() const { return ReadText("ExtractDir", ""); }
    std::string NonRarDir() const { return ReadText("NonRarDir", ""); }
    // Whole seconds, or empty for no restart countdown.
    std::string RestartDelay() const { return ReadChecked("RestartDelay"); }
    std::string Priority() const { return ReadChecked("Priority"); }
    std::string DoneScan() const { return ReadChecked("DoneScan"); }
    std::string CheckForNewVersion() const { return ReadChecked("CheckForNewVersion"); }
    // The directory named for this run if there is one, else the stored one.
    std::string MonitorDir() const;
    // Seconds the watched tree must stay unchanged before a pass starts.
    std::string WatchSettleSeconds() const { return ReadChecked("WatchSettleSeconds"); }
    // A text file of archive passwords, one per line, tried in order before the user is asked.
    std::string PasswordFile() const { return ReadText("PasswordFile", ""); }
    // How many levels of archives found inside extracted archives are extracted in turn.
    std::string NestedArchiveDepth() const { return ReadChecked("NestedArchiveDepth"); }
    // The field kernel of repairs: "scalar", "ssse3", "avx2", "avx512" or "gfni"; empty = the best.
    std::string ForceKernel() const { return ReadChecked("ForceKernel"); }
    // How many megabytes of files under other names a PAR2 set may read looking for its own data.
    std::string ObfuscatedScanLimitMB() const { return ReadChecked("ObfuscatedScanLimitMB"); }
    // "[ADDRESS:]PORT" of the web page a console run serves; empty: none.
    std::string WebAddress() const { return ReadText("WebAddress", ""); }
    // How long a question in the web page waits for its answer (leading digits count).
    std::string WebPromptTimeoutSeconds() const { return ReadText("WebPromptTimeoutSeconds", "600"); }

    // One line per stored value that cannot be used as it is, naming the key, the value and what
    // is used instead. Empty when every value is good.
    std::vector<std::string> SettingProblems() const;

    // The user's pipeline: a program run after each set's done report and after each pass (a
    // command line with placeholders, no shell), its time limit, webhook addresses separated by
    // spaces, one header sent with them ("Name: value", a secret), and where metrics are served.
    std::string OnSetDoneCommand() const { return ReadText("OnSetDoneCommand", ""); }
    std::string OnSetDoneTimeoutSeconds() const { return ReadText("OnSetDoneTimeoutSeconds", "300"); }
    std::string OnPassDoneCommand() const { return ReadText("OnPassDoneCommand", ""); }
    std::string WebhookUrls() const { return ReadText("WebhookUrls", ""); }
    std::string WebhookHeader() const { return ReadText("WebhookHeader", ""); }
    std::string MetricsAddress() const { return ReadText("MetricsAddress", ""); }
    void SetOnSetDoneCommand(const std::string& v) const { WriteText("OnSetDoneCommand", v); }
    void SetOnSetDoneTimeoutSeconds(const std::string& v) const { WriteText("OnSetDoneTimeoutSeconds", v); }
    void SetOnPassDoneCommand(const std::string& v) const { WriteText("OnPassDoneCommand", v); }
    void SetWebhookUrls(const std::string& v) const { WriteText("WebhookUrls", v); }
    void SetWebhookHeader(const std::string& v) const { WriteText("WebhookHeader", v); }
    void SetMetricsAddress(const std::string& v) const { WriteText("MetricsAddress", v); }

    void SetExtractDir(const std::string& v) const { WriteText("ExtractDir", v); }
    void SetNonRarDir(const std::string& v) const { WriteText("NonRarDir", v); }
    void SetRestartDelay(const std::string& v) const { WriteText("RestartDelay", v); }
    void SetPriority(const std::string& v) const { WriteText("Priority", v); }
    void SetDoneScan(const std::string& v) const { WriteText("DoneScan", v); }
    void SetCheckForNewVersion(const std::string& v) const { WriteText("CheckForNewVersion", v); }
    void SetMonitorDir(const std::string& v);
    // A monitor directory for this run only, not stored: one that does not exist must not become
    // the next run's directory too.
    void SetRunMonitorDir(const std::string& v);
    void SetWatchSettleSeconds(const std::string& v) const { WriteText("WatchSettleSeconds", v); }
    void SetPasswordFile(const std::string& v) const { WriteText("PasswordFile", v); }
    void SetForceKernel(const std::string& v) const { WriteText("ForceKernel", v); }
    void SetNestedArchiveDepth(const std::string& v) const { WriteText("NestedArchiveDepth", v); }
    void SetObfuscatedScanLimitMB(const std::string& v) const { WriteText("ObfuscatedScanLimitMB", v); }
    void SetWebAddress(const std::string& v) const { WriteText("WebAddress", v); }
    void SetWebPromptTimeoutSeconds(const std::string& v) const { WriteText("WebPromptTimeoutSeconds", v); }

    // Monitor-directory history: "LastMonitorDir0" .. "LastMonitorDir24".
    std::vector<std::string> ReadHistory() const;
    void WriteHistory(const std::vector<std::string>& entries) const;
    void ClearHistory() const;

    // 32-bit values kept beside the settings (window placement, dialog sizes, check dates).
    std::optional<std::uint32_t> ReadNumber(const std::string& name) const;
    void WriteNumber(const std::string& name, std::uint32_t value) const;

    // One-shot start-on-load request: reading returns the value and clears it.
    bool TakeGoOnLoad() { return m_goOnLoad.exchange(false); }
    void SetGoOnLoad() { m_goOnLoad = true; }

    const std::string& Path() const { return m_file.Path(); }

private:
    bool ReadBool(const char* name, bool fallback = true) const;
    void WriteBool(const char* name, bool value) const;
    std::string ReadText(const char* name, const char* fallback) const;
    std::string ReadChecked(const char* name) const;
    void WriteText(const std::string& name, const std::string& value) const;

    SettingsFile m_file;
    std::atomic<bool> m_goOnLoad{false};
    mutable std::mutex m_runMutex;
    std::optional<std::string> m_runMonitorDir;
};

// A set's name as one path component: empty, "." and ".." become "_", and so does a separator.
std::string SafePathPart(const std::string& name);

// Expands the "%s" (file name, made a safe path part), "%d" (path below the monitor directory)
// and "%m" (monitor directory) placeholders of a target-directory template, in that order.
std::string ExpandPathTemplate(const std::string& pattern, const std::string& fileName,
                               const std::string& relativePath, const std::string& monitorDir);

} // namespace quillet
