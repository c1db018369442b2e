// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quillet {

class MessageQueue;

// A name in a detail line is padded with spaces to this many columns.
inline constexpr std::size_t kDetailNameWidth = 56;

// The window every report goes to; set once when the window is first shown. Null drops reports.
void SetMainWindow(MessageQueue* window);
MessageQueue* MainWindow();

// Non-zero while processing is paused; written by the UI thread and the low-disk pause.
std::atomic<bool>& PausedFlag();

// Holds the calling background thread while processing is paused (polled every 100 ms).
void WaitWhilePaused();

// The only channel from background threads to the window. Each report is keyed by the set's name.
void ReportStatus(const std::string& key, const std::string& text);
void ReportProgress(const std::string& key, const std::string& text);
void ReportDetail(const std::string& key, const std::string& text, bool waitIfPaused);
void ReportDone(const std::string& key, const std::string& text, bool deleteCompanions, std::int32_t status);
struct SetProducts;
void ReportDone(const std::string& key, const std::string& text, bool deleteCompanions, std::int32_t status,
                SetProducts products);
void ReportError(const std::string& text);
void ReportRemove(const std::string& key);

// Posts a found set and blocks until the window has handled it.
void ReportFoundSet(const std::string& name, const std::string& directory, const std::string& monitorDir,
                    std::set<std::string> memberFiles, std::vector<std::string> companionFiles);

// "QUILLET_PARNOPARS" (the scan found nothing) and "QUILLET_PAUSE" (the low-disk pause).
void ReportNoSets();
void ReportPause();

} // namespace quillet
