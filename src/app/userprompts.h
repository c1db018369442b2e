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
};

void SetUserPrompts(UserPrompts* prompts);

// Called from a background thread: runs on the UI thread and returns when the user has answered.
// Without an installed front-end the box is only traced and the password is empty.
void ShowMessageBoxFromWorker(const std::string& text, const std::string& caption);
std::string AskPasswordFromWorker(const std::string& prompt, int maxLength);

} // namespace quillet
