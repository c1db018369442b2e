// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace quillet {

// What the controller is doing; the Go button's caption and its command follow from it.
enum class ControllerState {
    Idle,         // "&Go"
    Scanning,     // "&Pause": a pass has started, no set has started yet
    Processing,   // "&Pause": a set is being processed (or the pass goes on between sets)
    Paused,       // "&Continue"
    CountingDown, // "&Stop": the restart countdown runs
};

inline constexpr const char* kCaptionGo = "&Go";
inline constexpr const char* kCaptionPause = "&Pause";
inline constexpr const char* kCaptionContinue = "&Continue";
inline constexpr const char* kCaptionStop = "&Stop";

// The Go button's caption in a state (the tray's Go item shows the same text).
constexpr const char* GoCaption(ControllerState state)
{
    switch (state) {
    case ControllerState::Idle:
        return kCaptionGo;
    case ControllerState::Scanning:
    case ControllerState::Processing:
        return kCaptionPause;
    case ControllerState::Paused:
        return kCaptionContinue;
    case ControllerState::CountingDown:
        return kCaptionStop;
    }
    return kCaptionGo;
}

// Scanning or processing: the Go button pauses.
constexpr bool IsRunning(ControllerState state)
{
    return state == ControllerState::Scanning || state == ControllerState::Processing;
}

} // namespace quillet
