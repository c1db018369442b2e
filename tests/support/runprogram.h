// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace quillet::test {

// The program under test was built with AddressSanitizer, like the tests: its address space and
// peak memory say nothing about the program's own needs, so memory caps and budgets are off.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kProgramUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kProgramUnderSanitizer = true;
#else
inline constexpr bool kProgramUnderSanitizer = false;
#endif
#else
inline constexpr bool kProgramUnderSanitizer = false;
#endif

struct ProgramRun {
    int status = -1; // exit status, -1 when the program did not exit normally
    std::string output;
};

// Runs a shell command line, collecting standard output (redirect stderr into it if wanted).
ProgramRun RunProgram(const std::string& command);

// A shell command line running beside the test, its standard output and error going to a file,
// so that the test can watch what it says and signal it. The command should `exec` the program
// that is to receive the signals. Killed when the object goes while it still runs.
class BackgroundProgram {
public:
    BackgroundProgram(const std::string& command, const std::string& outputFile);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Waits until the output holds `text`; false when the program ended or the time ran out first.
    bool WaitForOutput(const std::string& text, std::chrono::seconds limit);
    void Signal(int signal) const;
    // Waits for the end; the run's status (-1 when killed or out of time) and whole output.
    ProgramRun Wait(std::chrono::seconds limit);
    std::string Output() const;

private:
    bool Running();

    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_outputFile;
};

} // namespace quillet::test
