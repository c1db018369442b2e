// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/terminalpassword.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace quillet {

// Prompts on stderr, keeping stdout free, and reads one line with echo off, putting the saved
// terminal settings back before returning.
std::optional<std::string> ReadPasswordFromTerminal(const std::string& prompt, int maxLength)
{
    if (!::isatty(STDIN_FILENO))
        return std::string();
    std::fprintf(stderr, "%s: ", prompt.c_str());
    std::fflush(stderr);

    termios saved{};
    const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    char c;
    // End of input or a read error also ends the line, keeping the bytes read so far.
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n')
        line += c;
    if (haveTerminal)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The user's Enter was not echoed, so later output would otherwise continue on the prompt's
    // line.
    std::fputc('\n', stderr);
    if (static_cast<int>(line.size()) > maxLength)
        line.resize(static_cast<std::size_t>(maxLength));
    return line;
}

} // namespace quillet
