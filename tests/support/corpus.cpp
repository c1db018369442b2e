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
    // This file is <project>/tests/support/corpus.cpp; the shared folder sits beside <project>.
    const std::filesystem::path project = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    return (project.parent_path() / "shared" / "corpus" / kind).string();
}

bool HaveCorpus(const std::string& kind, const std::string& sub)
{
    std::error_code ignored;
    return std::filesystem::is_directory(sub.empty() ? CorpusDir(kind) : CorpusDir(kind) + "/" + sub, ignored);
}

} // namespace quillet::test
