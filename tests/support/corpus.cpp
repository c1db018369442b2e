// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/corpus.h"

#include "app/asciicase.h"

#include <cstdlib>
#include <filesystem>

namespace quillet::test {

std::string CorpusDir(const std::string& kind)
{
    const std::string variable = "QUILLET_" + AsciiUppered(kind) + "_CORPUS";
    if (const char* dir = std::getenv(variable.c_str()); dir && *dir)
        return dir;
    // The shared folder sits beside the project's folder. A compiler cache may make __FILE__
    // relative, so the build names the project's folder where it can.
#ifdef QUILLET_PROJECT_DIR
    const std::filesystem::path project = QUILLET_PROJECT_DIR;
#else
    const std::filesystem::path project = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
#endif
    return (project.parent_path() / "shared" / "corpus" / kind).string();
}

bool HaveCorpus(const std::string& kind, const std::string& sub)
{
    std::error_code ignored;
    return std::filesystem::is_directory(sub.empty() ? CorpusDir(kind) : CorpusDir(kind) + "/" + sub, ignored);
}

} // namespace quillet::test
