// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/userprompts.h"

#include "app/tracelog.h"
#include "platform/uithread.h"

#include <atomic>

namespace quillet {

namespace {

// Carries questions from background threads to the installed front-end and brings the answers
// back. The pointer is loaded once per call, so the null test and the use see the same object. The
// lambdas capture locals by reference, which relies on RunOnUiThread returning only after they
// have run.
std::atomic<UserPrompts*> g_prompts{nullptr};

} // namespace

void SetUserPrompts(UserPrompts* prompts)
{
    g_prompts = prompts;
}

void ShowMessageBoxFromWorker(const std::string& text, const std::string& caption)
{
    Trace(caption + ": " + text);
    if (UserPrompts* prompts = g_prompts.load())
        RunOnUiThread([&] { prompts->MessageBox(text, caption); });
}

void ShowDiskSpaceLowFromWorker(const std::string& text, const std::string& caption)
{
    Trace(caption + ": " + text);
    if (UserPrompts* prompts = g_prompts.load())
        RunOnUiThread([&] { prompts->DiskSpaceLow(text, caption); });
}

bool WaitsForDiskSpaceFromWorker()
{
    bool waits = true;
    if (UserPrompts* prompts = g_prompts.load())
        RunOnUiThread([&] { waits = prompts->WaitsForDiskSpace(); });
    return waits;
}

std::string AskPasswordFromWorker(const std::string& prompt, int maxLength)
{
    std::optional<std::string> answer;
    if (UserPrompts* prompts = g_prompts.load())
        RunOnUiThread([&] { answer = prompts->Password(prompt, maxLength); });
    if (!answer)
        return {};
    // The limit holds even if the front-end ignores it, and counts bytes: with maxLength 4,
    // "secret" becomes "secr".
    if (static_cast<int>(answer->size()) > maxLength)
        answer->resize(static_cast<std::size_t>(maxLength));
    return *answer;
}

} // namespace quillet
