// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/messages.h"

#include <string>

namespace quillet {

// A set's done report as the session applied it to the row.
struct SetDoneEvent {
    std::string key;         // the set's identity (SetKey), what reports about it are keyed by
    std::string name;        // describing file (or first archive volume)
    std::string directory;   // with trailing separator
    std::string relativeDir; // below the monitor directory
    std::string monitorDir;
    std::string status;      // the status text
    bool verifyOnly = false; // the pass only verified
    SetProducts products;
};

// The end of a pass: every set found is settled and no scan runs.
struct PassDoneEvent {
    std::string monitorDir;
    int sets = 0;         // rows in the list
    int needingUser = 0;  // rows whose set ended in a state only the user can change
    double seconds = 0;   // since the pass started
};

// What watches the session without driving it: the user's pipeline (commands, webhooks,
// metrics), a second front-end. Every call comes on the UI thread and must return quickly.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    virtual void PassStarted(const std::string& /*monitorDir*/) {}
    virtual void SetDone(const SetDoneEvent& event) = 0;
    virtual void PassDone(const PassDoneEvent& event) = 0;
};

} // namespace quillet
