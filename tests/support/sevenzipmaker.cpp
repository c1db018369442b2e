// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/sevenzipmaker.h"

#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace quillet::test {

namespace fs = std::filesystem;

// Makes archives by running an installed 7-Zip on files laid out in a scratch directory. The
// program search runs once, in the initializer of a static, and its result is reused; an empty
// name makes the archive call throw before it touches the disk. The archive call writes the
// inputs, turns the options into switches, runs the archiver and collects the names of what it
// made.
const std::string& SevenZipProgram()
{
    static const std::string program = [] {
        for (const char* name : {"7zz", "7z"})
            if (RunProgram(std::string("command -v ") + name + " >/dev/null 2>&1").status == 0)
                return std::string(name);
        return std::string();
    }();
    return program;
}

std::vector<std::string> MakeSevenZip(const std::string& directory, const std::string& name,
                                      const std::vector<ArchiveFile>& files, const SevenZipOptions& options)
{
    if (SevenZipProgram().empty())
        throw std::runtime_error(kNoSevenZipText);
    TempDir scratch;
    const std::string root = scratch.File("in");
    // Created even when `files` is empty, since the command changes into it.
    fs::create_directories(root);
    for (const ArchiveFile& file : files) {
        const std::string path = root + "/" + file.name;
        if (file.directory) {
            fs::create_directories(path);
        } else {
            fs::create_directories(fs::path(path).parent_path());
            WriteFile(path, file.data);
        }
    }
    std::string switches = " -y -bd -bso0 -bsp0";
    if (!options.password.empty())
        switches += " '-p" + options.password + "'";
    if (options.encryptHeaders)
        switches += " -mhe=on";
    if (!options.solid)
        switches += " -ms=off";
    if (options.store)
        switches += " -mx0";
    if (!options.extra.empty())
        switches += " " + options.extra;
    if (options.volumeSize)
        switches += " -v" + std::to_string(options.volumeSize) + "b";
    const std::string archive = directory + name;
    // Archiving "." from inside the scratch directory keeps that directory's own path out of the
    // stored names.
    const ProgramRun run = RunProgram("cd '" + root + "' && " + SevenZipProgram() + " a" + switches + " '" + archive +
                                      "' . 2>&1");
    if (run.status != 0)
        throw std::runtime_error("7-Zip failed: " + run.output);
    std::vector<std::string> made;
    if (!options.volumeSize) {
        made.push_back(archive);
        return made;
    }
    // Pieces are counted by probing until a name is absent: three pieces mean looking for .001 to
    // .004.
    for (int piece = 1;; ++piece) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%03d", piece);
        if (!fs::exists(archive + suffix))
            break;
        made.push_back(archive + suffix);
    }
    return made;
}

} // namespace quillet::test
