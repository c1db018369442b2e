#pragma once

#include <string>

namespace quillet::test {

struct ProgramRun {
    int status = -1; // exit status, -1 when the program did not exit normally
    std::string output;
};

// Runs a shell command line, collecting standard output (redirect stderr into it if wanted).
ProgramRun RunProgram(const std::string& command);

} // namespace quillet::test
