// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace quillet {

// Questions and boxes that background threads need answered by the user. The front-end installs
// its implementation; it is always called on the UI thread.
class UserPrompts {
public:
    virtual ~UserPrompts() = default;
    virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
    // The entered password, or nothing on Cancel.
    virtual std::optional<std::string> Password(const std::string& prompt, int maxLength) = 0;
    // A write met a full disk and processing is paused; the plain box unless the front-end asks more.
    virtual void DiskSpaceLow(const std::string& text, const std::string& caption) { MessageBox(text, caption); }
    // False when nobody is there to free space and continue: a full disk then fails the write.
    virtual bool WaitsForDiskSpace() { return true; }
};

void SetUserPrompts(UserPrompts* prompts);

// Called from a background thread: runs on the UI thread and returns when the user has answered.
// Without an installed front-end the box is only traced and the password is empty.
void ShowMessageBoxFromWorker(const std::string& text, const std::string& caption);
void ShowDiskSpaceLowFromWorker(const std::string& text, const std::string& caption);
// Without an installed front-end a full disk is waited for, as with one that waits.
bool WaitsForDiskSpaceFromWorker();
std::string AskPasswordFromWorker(const std::string& prompt, int maxLength);

} // namespace quillet
