// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/workset.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillet {

// The messages background threads send to the main window.
enum class MessageId {
    DoneError,     // "QUILLET_DONEERROR"
    FoundPar,      // "QUILLET_FOUNDPAR"
    ParDone,       // "QUILLET_PARDONE"
    ParStatus,     // "QUILLET_PARSTATUS"
    ParProgress,   // "QUILLET_PARPROGRESS"
    ParAddDetails, // "QUILLET_PARADDDETAILS"
    ParNoPars,     // "QUILLET_PARNOPARS"
    Remove,        // "QUILLET_REMOVE"
    Pause,         // "QUILLET_PAUSE"
};

const char* MessageName(MessageId id);

// The window's acknowledgement of a found set, posted to the scanner thread.
inline constexpr int kFoundSetAcknowledgement = 1025;

struct KeyTextReport {
    std::string key;
    std::string text;
};

// What a finished run of a set leaves for the user's pipeline (empty when the run did not get so far).
struct SetProducts {
    std::vector<std::string> files; // full paths of the files left in place or made: extracted, joined, repaired, moved
    std::uint64_t bytesVerified = 0;
    std::uint64_t bytesRepaired = 0;  // the files a repair rewrote
    std::uint64_t bytesExtracted = 0; // extracted and joined files
};

struct DoneReport {
    std::string key;
    std::string text;
    bool deleteCompanions = false;
    std::int32_t status = StatusPending;
    SetProducts products = {};
};

struct Message {
    MessageId id = MessageId::ParNoPars;
    std::intptr_t wParam = 0;
    std::variant<std::monostate, KeyTextReport, DoneReport, std::string, std::unique_ptr<WorkSet>> payload;
};

// The window's message queue: posted from any thread, delivered in order on the UI thread.
class MessageQueue {
public:
    void Post(Message message);
    std::optional<Message> TryTake();
    // Waits for a message; returns none after the timeout or once Wake was called.
    std::optional<Message> WaitTake(std::chrono::milliseconds timeout);
    // Ends the current (or next) wait of WaitTake without a message.
    void Wake();
    bool Empty() const;

    // Called after every post, on the posting thread; the front-end uses it to wake the UI thread.
    void SetWakeHook(std::function<void()> hook);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Message> m_messages;
    std::function<void()> m_wake;
    bool m_woken = false;
};

} // namespace quillet
