// SPDX-License-Identifier: GPL-3.0-or-later
// The console front-end run as a user would: what it prints and how it ends.
#include "support/par2writer.h"
#include "support/runprogram.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace quillet::test {
namespace {

// The run starts in workDir and keeps its settings in q.conf there, so runs given the same workDir
// see each other's stored settings, and a log lands beside them. A run that hangs is ended after
// 60 seconds with the status of timeout, 124, which fails the status checks instead of blocking
// the tests. The args are not quoted, so the shell splits them at spaces.
ProgramRun Quillet(const TempDir& workDir, const std::string& args)
{
    return RunProgram("cd '" + workDir.Path() + "' && QUILLET_CONFIG='" + workDir.File("q.conf") + "' timeout 60 " +
                      QUILLET_BINARY + " " + args + " 2>&1 </dev/null");
}

bool Contains(const std::string& text, const std::string& what)
{
    return text.find(what) != std::string::npos;
}

// The search goes on behind each match, so matches do not overlap: "aa" is counted once in "aaa".
// The text looked for must not be empty, as the position would then stay where it is and the loop
// would not end.
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// A data file that exists only as numbered pieces is rebuilt by its PAR2 set, which then owns the
// pieces: they form no row of their own and the pass ends well.
TEST(ConsoleSets, SplitPiecesBelongToTheSetThatRebuiltThem)
{
    struct Case {
        const char* settings;
        bool piecesKept;
    };
    // The empty settings leave DeleteWhenDone at its default, under which the pieces are expected
    // to be gone after the rebuild.
    for (const Case& c : {Case{"DeleteWhenDone=false\n", true}, Case{"", false}}) {
        TempDir work;
        std::filesystem::create_directory(work.File("dl"));
        TempDir fixtureDir;
        const Par2Fixture fixture = MakePar2Fixture(fixtureDir, Par2Scenario::SplitPieces);
        // The copy is flat, by file name alone, and copy_file takes regular files, so it relies on
        // a fixture without subdirectories.
        for (const auto& entry : std::filesystem::directory_iterator(fixtureDir.Path()))
            std::filesystem::copy_file(entry.path(), work.File("dl/" + entry.path().filename().string()));
        const std::string pieces[] = {work.File("dl/alpha.bin.001"), work.File("dl/alpha.bin.002")};
        // Read before the run, because the run may delete the piece or, wrongly, change it.
        const std::string firstPiece = ReadFile(pieces[0]);
        WriteFile(work.File("q.conf"), std::string("[General]\n") + c.settings);

        const ProgramRun run = Quillet(work, "--headless --once -m " + work.File("dl"));
        EXPECT_EQ(run.status, 0) << c.settings << run.output;
        EXPECT_TRUE(Contains(run.output, "set.par2 done: Done")) << run.output;
        // The space after the name matters: it matches a line that begins a row with the piece's
        // name, while a mention followed by another character is let through.
        EXPECT_FALSE(Contains(run.output, "alpha.bin.001 ")) << "the pieces form no row\n" << run.output;
        EXPECT_FALSE(Contains(run.output, "Missing")) << run.output;
        EXPECT_EQ(ReadFile(work.File("dl/alpha.bin")), fixture.inputs[0].data);
        EXPECT_EQ(Exists(pieces[0]), c.piecesKept) << c.settings << run.output;
        EXPECT_EQ(Exists(pieces[1]), c.piecesKept) << c.settings << run.output;
        if (c.piecesKept) {
            EXPECT_EQ(ReadFile(pieces[0]), firstPiece);
        }
    }
}

// The standard small PAR2 set in a monitor directory of its own.
struct MonitoredSet {
    // The order of these members counts: monitor is initialised from work, so work has to be
    // declared before it. The directory and all in it go away with this object.
    TempDir work;
    std::string monitor = work.File("dl");
    Par2Fixture fixture;

    // The settings are put as they are under the [General] heading, so each one needs its own line
    // end.
    explicit MonitoredSet(Par2Scenario scenario, const std::string& settings = "")
    {
        std::filesystem::create_directory(monitor);
        // The set is made in a directory that is gone when the constructor returns. What stays is
        // the copy in monitor, and fixture as a description of what was made.
        TempDir made;
        fixture = MakePar2Fixture(made, scenario);
        for (const auto& entry : std::filesystem::directory_iterator(made.Path()))
            std::filesystem::copy_file(entry.path(), monitor + "/" + entry.path().filename().string());
        WriteFile(work.File("q.conf"), "[General]\n" + settings);
    }
};

TEST(Console, VersionAndHelpEndWell)
{
    TempDir work;
    ProgramRun run = Quillet(work, "--version");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "Quillet " QUILLET_PROJECT_VERSION "\n");
    for (const char* help : {"--help", "-h", "--headless --help"}) {
        run = Quillet(work, help);
        EXPECT_EQ(run.status, 0) << help;
        // A line end before the option and a space after it tie the match to the option's own
        // entry in the list; the same word within a sentence would not do.
        for (const char* option : {"/debug", "/go", "/m \"Monitor Directory\"", "--headless", "--once", "--verify-only",
                                   "--json", "--check", "--version", "--help"})
            EXPECT_TRUE(Contains(run.output, std::string("\n") + option + " ")) << option << "\n" << run.output;
        EXPECT_FALSE(Contains(run.output, "Quillet: Processing")) << "nothing runs";
    }
}

TEST(Console, VerifyOnlyAnswersTheQuestionYes)
{
    struct Case {
        Par2Scenario scenario;
        const char* settings;
        int status;
        const char* done;
    };
    // The second row turns the question off in the settings. The option on the command line must
    // still win and give "Verified" without a repair pass.
    const Case cases[] = {
        {Par2Scenario::Intact, "", 0, "set.par2 done: Verified"},
        {Par2Scenario::Intact, "AskVerifyOnly=false\n", 0, "set.par2 done: Verified"},
        {Par2Scenario::DamagedMiddle, "", 1, "set.par2 done: Repair Possible"},
    };
    for (const Case& c : cases) {
        MonitoredSet set(c.scenario, c.settings);
        // Path and bytes of each file are kept, so comparing the two maps shows a changed file as
        // well as one that was added, removed or renamed.
        std::map<std::string, std::string> before;
        for (const auto& entry : std::filesystem::directory_iterator(set.monitor))
            before[entry.path().string()] = ReadFile(entry.path().string());

        const ProgramRun run = Quillet(set.work, "--headless --once --verify-only -m " + set.monitor);
        EXPECT_EQ(run.status, c.status) << c.settings << run.output;
        EXPECT_TRUE(Contains(run.output, c.done)) << c.done << "\n" << run.output;
        // Nothing repaired, moved, deleted or marked.
        std::map<std::string, std::string> after;
        for (const auto& entry : std::filesystem::directory_iterator(set.monitor))
            after[entry.path().string()] = ReadFile(entry.path().string());
        EXPECT_EQ(after, before) << run.output;
    }
}

// An empty directory is a normal outcome with status 0, while one that does not exist is an error
// with status 1. Both lines must carry the path. "Press Go" speaks of a button that a console run
// does not have, so it must not appear.
TEST(Console, APassOverNoSetOrNoDirectorySaysWhere)
{
    TempDir work;
    const std::string empty = work.File("empty");
    std::filesystem::create_directory(empty);
    ProgramRun run = Quillet(work, "--headless --once -m " + empty);
    EXPECT_EQ(run.status, 0) << run.output;
    // The line end in the text makes sure that the path is printed whole, and the count that it is
    // said once per pass.
    EXPECT_EQ(Count(run.output, "Quillet: No set found in " + empty + "\n"), 1) << run.output;
    EXPECT_FALSE(Contains(run.output, "Press Go")) << run.output;

    run = Quillet(work, "--headless --once -m " + work.File("nowhere"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(Contains(run.output, "Error: Invalid directory. (" + work.File("nowhere") + ")")) << run.output;
    EXPECT_TRUE(Contains(run.output, "Quillet: Idle")) << run.output;
    EXPECT_FALSE(Contains(run.output, "Press Go")) << run.output;
}

// A directory that is not there must not become the next run's directory, nor enter the history.
TEST(Console, AMissingDirectoryIsNotStored)
{
    TempDir work;
    const std::string good = work.File("good");
    std::filesystem::create_directory(good);
    // This run stores the good directory in q.conf, which the last run depends on; hence the
    // ASSERT.
    ProgramRun run = Quillet(work, "--headless --once -m " + good);
    ASSERT_EQ(run.status, 0) << run.output;

    run = Quillet(work, "--headless --once -m " + work.File("nowhere"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(Count(run.output, "Error: Invalid directory. (" + work.File("nowhere") + ")\n"), 1) << run.output;
    const std::string conf = ReadFile(work.File("q.conf"));
    EXPECT_FALSE(Contains(conf, "nowhere")) << conf;

    // Without -m the directory comes from the settings. It must be the one from the first run, not
    // the one that failed in between.
    run = Quillet(work, "--headless --once");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "No set found in " + good)) << run.output;
}

// A hand-written value that cannot be used is named once, with what is used instead.
TEST(Console, BadSettingsAreReportedOnceAtStart)
{
    TempDir work;
    std::filesystem::create_directory(work.File("in"));
    // Two values are unusable. The third is valid in spite of its capital letter, so a complaint
    // about it would be a false alarm.
    WriteFile(work.File("q.conf"), "[General]\nRestartDelay=abc\nDoneScan=Banana\nDeleteWhenDone=False\n");
    // With -debug the run also leaves Quillet.log in its working directory, where the same message
    // must stand once.
    const ProgramRun run = Quillet(work, "--headless --once -debug -m " + work.File("in"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Count(run.output, "The setting RestartDelay=\"abc\""), 1) << run.output;
    EXPECT_EQ(Count(run.output, "The setting DoneScan=\"Banana\" is not one of"), 1) << run.output;
    EXPECT_FALSE(Contains(run.output, "DeleteWhenDone")) << run.output;
    const std::string log = ReadFile(work.File("Quillet.log"));
    EXPECT_EQ(Count(log, "The setting RestartDelay=\"abc\""), 1) << log;
}

// A server needs no desktop: a console run of quillet holds none of Qt Widgets, Gui or X.
TEST(Console, AConsoleRunLoadsNoDesktopLibraries)
{
    TempDir work;
    std::filesystem::create_directory(work.File("in"));
    // Once the process runs the console program and has Qt Core mapped, its libraries are all in.
    const ProgramRun run = RunProgram(
        "cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") + "' " + QUILLET_BINARY +
        " --headless -m in >/dev/null 2>&1 </dev/null & pid=$!; "
        "for i in $(seq 200); do case \"$(readlink /proc/$pid/exe)\" in *quillet-console) "
        "grep -q libQt6Core /proc/$pid/maps && break;; esac; sleep 0.02; done; "
        "readlink /proc/$pid/exe; grep -o '/[^ ]*[.]so[^ ]*' /proc/$pid/maps | sort -u; kill $pid");
    // These two checks give the loop below its worth. The shell polls 200 times, 0.02 seconds
    // apart, so for about four seconds; if the program were not up by then, the list would be
    // empty or that of another program, and each absent library would prove nothing.
    EXPECT_NE(run.output.find("quillet-console\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("libQt6Core"), std::string::npos) << run.output;
    for (const char* library : {"libQt6Widgets", "libQt6Gui", "libX11", "libxcb", "libEGL", "libfontconfig"})
        EXPECT_EQ(run.output.find(library), std::string::npos) << library << "\n" << run.output;
}

// A typo ends the run before anything happens: no pass, no trace, no setting written.
TEST(Console, UnknownOptionsAreRefusedWithTheUsage)
{
    TempDir work;
    std::filesystem::create_directory(work.File("in"));
    // The typo stands last, behind options that are valid and would leave traces: -debug a log and
    // -m a stored directory. All arguments must therefore be checked before the first of them
    // takes effect.
    const std::string cases[] = {"--headless --once -debug -m " + work.File("in") + " --verfy-only",
                                 "--bogus", "--headless -m"};
    // Matched to cases by index, so a new case needs its text at the same place here and a higher
    // bound in the loop.
    const std::string named[] = {"'--verfy-only'", "'--bogus'", "-m needs a directory"};
    for (int i = 0; i < 3; ++i) {
        const ProgramRun run = Quillet(work, cases[i]);
        EXPECT_EQ(run.status, 2) << cases[i] << "\n" << run.output;
        EXPECT_TRUE(Contains(run.output, named[i])) << run.output;
        EXPECT_TRUE(Contains(run.output, "Usage: quillet ")) << run.output;
        EXPECT_FALSE(Contains(run.output, "Processing")) << run.output;
    }
    // Neither file was there before the runs, so its presence would show that a refused command
    // line had still done something.
    EXPECT_FALSE(std::filesystem::exists(work.File("Quillet.log")));
    EXPECT_FALSE(std::filesystem::exists(work.File("q.conf")));
}

TEST(Console, JsonLinesParseBackWithNamesAsBytes)
{
    // A set whose names are not UTF-8, one of its files damaged so that it is repaired.
    TempDir work;
    const std::string monitor = work.File("dl");
    // The byte FF cannot occur in UTF-8, and in the name below E9 and E0 are each followed by a
    // byte that is no continuation. The names thus cannot pass through JSON text unchanged.
    const std::string dir = monitor + "/in\xff/";
    std::filesystem::create_directories(dir);
    const std::string name = "d\xe9j\xe0";
    Par2Options options;
    options.recoveryBlocks = 4;
    const std::string data = TestBytes(5000, 9);
    WriteFile(dir + name + ".bin", data);
    WritePar2Files(dir, BuildPar2Set(name, {{name + ".bin", data}}, options));
    // Eight bytes from offset 2000 are inverted and the length stays the same, so the damage shows
    // in the checksums alone. The last check of the test wants the original bytes back.
    InvertBytes(dir + name + ".bin", 2000, 8);

    // The command is written out here because Quillet() merges stderr into the output, and one
    // plain line from there would fail the parse below.
    const ProgramRun run = RunProgram("cd '" + work.Path() + "' && QUILLET_CONFIG='" + work.File("q.conf") +
                                      "' timeout 60 " + QUILLET_BINARY + " --headless --once --json -m " + monitor +
                                      " 2>/dev/null </dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    std::map<std::string, int> events;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        // An ASSERT, because the fields of a line that did not parse would all be empty and the
        // checks below would only add noise.
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        const QJsonObject event = document.object();
        EXPECT_TRUE(event.value("time").toString().endsWith("Z")) << line;
        EXPECT_TRUE(event.contains("directory")) << line;
        const std::string kind = event.value("event").toString().toStdString();
        ++events[kind];
        // A message need not belong to a set, so the checks on set names are left out for it; time
        // and directory have been checked above.
        if (kind == "message")
            continue;
        // The exact bytes come back from the hexadecimal form; the text shows them escaped.
        const std::string set = QByteArray::fromHex(event.value("setBytes").toString().toLatin1()).toStdString();
        EXPECT_TRUE(set.starts_with(name + ".") && set.ends_with(".par2")) << line;
        EXPECT_EQ(QByteArray::fromHex(event.value("directoryBytes").toString().toLatin1()).toStdString(), dir) << line;
        // In the text form each byte that does not fit becomes four characters, so E9 reads as a
        // backslash, x, E, 9.
        EXPECT_TRUE(event.value("set").toString().startsWith("d\\xE9j\\xE0.")) << line;
        if (kind == "progress") {
            // The default of -1 makes an absent percent, or one that is not a number, fail the
            // check instead of passing as 0.
            EXPECT_GE(event.value("percent").toDouble(-1), 0) << line;
        }
        if (kind == "done") {
            EXPECT_EQ(event.value("text").toString(), "Done") << line;
        }
    }
    // Looking up a kind that did not occur adds it with 0, so it fails here as it should.
    for (const char* kind : {"status", "detail", "progress", "done", "message"})
        EXPECT_GE(events[kind], 1) << kind << "\n" << run.output;
    EXPECT_EQ(events["done"], 1) << run.output;
    EXPECT_EQ(ReadFile(dir + name + ".bin"), data);
}

} // namespace
} // namespace quillet::test
