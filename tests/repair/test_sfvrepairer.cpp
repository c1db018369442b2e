// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/sfv/sfvrepairer.h"

#include "app/messages.h"
#include "app/processutils.h"
#include "app/reports.h"
#include "platform/paths.h"
#include "checksum/crc32.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace quillet {
namespace {

using test::TempDir;
using test::WriteFile;

// Checks how SFV and MD5 lists are parsed into entries and how the repair engine verifies the
// files they name. Most tests write a list, and often its data files, into a temporary directory,
// parse it or run the engine on it, and compare the result with what is expected. The fixture
// registers its own message queue as the main window, so the reports of parser and engine collect
// there, and the helpers compare them in exact order and number. Reading the queue empties it, so
// a test with two runs has to drain it in between. The last test formats single entries and needs
// neither files nor queue.
constexpr const char* kDigitsCrc = "CBF43926"; // CRC-32 of "123456789"
constexpr const char* kHelloCrc = "3610A686";  // CRC-32 of "hello"
// MD5 of "abc", in lower case because parsed digests are compared as the text Md5Hex gives.
constexpr const char* kAbcMd5 = "900150983cd24fb0d6963f7d28e17f72";
// MD5 of empty input.
constexpr const char* kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

// Pads to eight upper-case digits, so 0x2A becomes "0000002A", the form used in the lists and in
// mismatch lines.
std::string Hex8(std::uint32_t value)
{
    // Eight digits and the terminating zero; a 32-bit value never needs more.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Gives repeatable data without a short cycle. i * 7 alone would repeat every 256 bytes; i / 251
// shifts it, so byte 0 is 0 but byte 65536 is 261 mod 256 = 5, and the 64 KiB blocks of a large
// file differ from each other.
std::string Pattern(std::size_t length)
{
    std::string data(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    return data;
}

// A report as the window receives it; done reports also carry their flag and status.
struct Report {
    MessageId id;
    std::string key;
    std::string text;
    bool deleteCompanions = false;
    // Stays -1 for reports that are not done reports.
    int status = -1;
};

// Detail lines with a time in them are matched as regular expressions.
struct Expected {
    MessageId id;
    std::string text;
    // When set, text is a regular expression that has to match the whole report, not just a part
    // of it.
    bool pattern = false;
    // Compared for ParDone reports only; elsewhere it is ignored.
    int status = -1;
};

Expected Detail(std::string text) { return {MessageId::ParAddDetails, std::move(text)}; }
// The whole string is a regular expression, fixed parts included: the dot in "digits.txt" matches
// any character, and a name with brackets or a plus sign would have to be escaped.
Expected DetailLike(std::string pattern) { return {MessageId::ParAddDetails, std::move(pattern), true}; }
Expected Progress(std::string text) { return {MessageId::ParProgress, std::move(text)}; }
// Only failed runs end with this report. A passing run ends with the detail line "Passed
// Verification" instead, so its expected list has no Done.
Expected Done(int status) { return {MessageId::ParDone, "Failed Verification", false, status}; }

// Any read time, any rate (0 when the time rounds to nothing).
const std::string kTiming = R"( read in [0-9]+\.[0-9]{2} sec => ([0-9]+\.[0-9]{2}|0) MB/s)";

class SfvRepairerTest : public ::testing::Test {
protected:
    void SetUp() override { SetMainWindow(&m_queue); }
    void TearDown() override
    {
        // The registered pointer refers to a member of this fixture, so it is cleared before the
        // queue is destroyed.
        SetMainWindow(nullptr);
        // The reader count is set through a static function and would outlive the test that
        // changed it.
        SfvRepairer::SetReadersForTesting(0);
    }

    // Takes the messages out in queue order and flattens both payload types into one struct. A
    // message with another payload keeps its id but gets an empty key and text, so it still counts
    // and fails the comparison instead of vanishing.
    std::vector<Report> Drain()
    {
        std::vector<Report> reports;
        // Ends as soon as the queue gives nothing, without waiting, so the reports must have been
        // queued before this is called.
        while (auto message = m_queue.TryTake()) {
            if (const auto* keyText = std::get_if<KeyTextReport>(&message->payload))
                reports.push_back({message->id, keyText->key, keyText->text});
            else if (const auto* done = std::get_if<DoneReport>(&message->payload))
                reports.push_back({message->id, done->key, done->text, done->deleteCompanions, done->status});
            else
                reports.push_back({message->id, {}, {}});
        }
        return reports;
    }

    // Compares everything queued since the last drain with the expected reports, position by
    // position. A surplus, missing or reordered report fails the test.
    void ExpectReports(const std::string& key, const std::vector<Expected>& expected)
    {
        const auto reports = Drain();
        // Leaves this helper on a wrong count, because the loop below indexes both lists with the
        // same i. The calling test goes on.
        ASSERT_EQ(reports.size(), expected.size());
        for (std::size_t i = 0; i < reports.size(); ++i) {
            // Names the position and the received text in a failure, since many reports share the
            // same id.
            SCOPED_TRACE("report " + std::to_string(i) + ": " + reports[i].text);
            EXPECT_EQ(reports[i].id, expected[i].id);
            EXPECT_EQ(reports[i].key, key);
            if (expected[i].pattern)
                EXPECT_TRUE(std::regex_match(reports[i].text, std::regex(expected[i].text))) << expected[i].text;
            else
                EXPECT_EQ(reports[i].text, expected[i].text);
            if (expected[i].id == MessageId::ParDone) {
                // A failed set must never ask for its companion files to be deleted.
                EXPECT_FALSE(reports[i].deleteCompanions);
                EXPECT_EQ(reports[i].status, expected[i].status);
            }
        }
    }

    // Runs the engine on m_dir's list file; the lists start with one entry to show they are appended to.
    struct Run {
        bool ok = false;
        std::vector<std::string> processed{"before"}, backups{"before"}, data{"before"}, extra{"before"};
    };
    // Gives each run fresh lists and returns them with the result. The reports stay in m_queue for
    // the caller to check or drain.
    Run Verify(SfvRepairer& engine, const std::string& listName, bool verifyOnly = false)
    {
        Run run;
        run.ok = engine.VerifyAndRepair(m_dir.Path(), listName, run.processed, run.backups, run.data,
                                        run.extra, verifyOnly);
        // A checksum list can only be checked, not repaired, so in both modes a run must leave the
        // backup and extra lists as they were.
        EXPECT_EQ(run.backups, std::vector<std::string>{"before"});
        EXPECT_EQ(run.extra, std::vector<std::string>{"before"});
        return run;
    }

    MessageQueue m_queue;
    TempDir m_dir;
};

// ---- list parsing -------------------------------------------------------------------------------

struct ListedEntry {
    std::string path; // relative to the list's directory unless it starts with "/" or is empty
    // 0 for a usable entry, otherwise the exact status expected. The whole value is compared, so
    // an additional flag would fail the test.
    std::uint32_t status;
    std::string checksum; // SFV: eight upper-case hex digits; MD5: 32 lower-case hex digits
};

struct ListCase {
    const char* label;
    std::string content;
    std::vector<ListedEntry> entries;
};

// Compares entries in list order, duplicates included. Expected paths are written relative to the
// list and get the directory put in front here, which therefore has to end with a separator.
void ExpectEntries(const ChecksumList& list, ChecksumKind kind, const std::string& directory,
                   const std::vector<ListedEntry>& expected)
{
    ASSERT_TRUE(list.success);
    // Stops before the loop when the counts differ, as it would index past the shorter list.
    ASSERT_EQ(list.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& entry = list.entries[i];
        const auto& want = expected[i];
        // An empty name gives no path rather than the list's directory.
        EXPECT_EQ(entry.path, want.path.empty() || want.path.starts_with("/") ? want.path : directory + want.path);
        EXPECT_EQ(entry.status, want.status);
        // Only the checksum field that belongs to the kind is looked at. For an illegal checksum
        // the cases expect it to be all zeros.
        EXPECT_EQ(kind == ChecksumKind::Sfv ? Hex8(entry.listedCrc) : Md5Hex(entry.listedMd5), want.checksum);
    }
}

TEST_F(SfvRepairerTest, SfvLinesAreReadAsListed)
{
    const std::uint32_t illegal = EntryIllegalChecksum;
    // The last eight characters of a line are the checksum and what precedes them, without its
    // trailing spaces, is the name. "movie.avi" has nine characters, so "ovie.avi" is taken as the
    // checksum and "m" remains. "abc" with six spaces also has nine and is not dropped as too
    // short; trimming stops at eight, which leaves an empty name. Tabs are not trimmed, and an
    // absolute path is kept but flagged as outside the directory.
    const std::vector<ListCase> cases = {
        {"upper-case hex", "movie.avi 1A2B3C4D\n", {{"movie.avi", 0, "1A2B3C4D"}}},
        {"lower-case hex", "movie.avi 1a2b3c4d\n", {{"movie.avi", 0, "1A2B3C4D"}}},
        {"comment", ";movie.avi 1A2B3C4D\n; generated by hand\n", {}},
        {"only comments and blank lines", "; one\r\n\r\n\n; two\n", {}},
        {"empty list", "", {}},
        {"not a hex digit", "movie.avi 1A2B3C4G\n", {{"movie.avi", illegal, "00000000"}}},
        {"no checksum field", "movie.avi\n", {{"m", illegal, "00000000"}}},
        {"eight characters or fewer", "00000001\nab\n", {}},
        {"spaces trimmed only down to eight characters", "abc      \n", {{"", illegal, "00000000"}}},
        {"trailing spaces", "movie.avi 1A2B3C4D   \n", {{"movie.avi", 0, "1A2B3C4D"}}},
        {"several spaces before checksum", "movie.avi    00000001\n", {{"movie.avi", 0, "00000001"}}},
        {"spaces inside the name", "my movie.avi 00000001\n", {{"my movie.avi", 0, "00000001"}}},
        {"tab stays in the name", "movie.avi\t1A2B3C4D\n", {{"movie.avi\t", 0, "1A2B3C4D"}}},
        {"CRLF, blank lines, no final line end",
         "\r\n\r\na.bin 00000001\r\n\r\n\r\nb.bin 00000002",
         {{"a.bin", 0, "00000001"}, {"b.bin", 0, "00000002"}}},
        {"subdirectories and dot segments",
         "sub/c.bin 00000003\n./sub/../d.bin 00000004\n/abs/x.bin 00000005\n",
         {{"sub/c.bin", 0, "00000003"}, {"d.bin", 0, "00000004"}, {"/abs/x.bin", EntryOutsideDirectory, "00000005"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case overwrites the same list file, so no entries carry over from the case before.
        WriteFile(m_dir.File("set.sfv"), c.content);
        ExpectEntries(ParseSfvList(m_dir.File("set.sfv"), std::nullopt), ChecksumKind::Sfv, m_dir.Path(), c.entries);
    }
    EXPECT_TRUE(Drain().empty()) << "without a key nothing is reported";
}

TEST_F(SfvRepairerTest, Md5LinesAreReadAsListed)
{
    const std::uint32_t illegal = EntryIllegalChecksum;
    const std::string upper = "900150983CD24FB0D6963F7D28E17F72";
    // The first 32 characters are the digest, and the spaces or asterisk after them are dropped
    // only if present. The line of ";" and 40 x's has 41 characters, so 41 - 32 = 9 x's remain as
    // the name; a fixed skip of two would leave 7. A line needs at least 35 characters: digest,
    // two separators and one character of name.
    const std::vector<ListCase> cases = {
        {"two spaces", std::string(kAbcMd5) + "  a.bin\n", {{"a.bin", 0, kAbcMd5}}},
        {"space and asterisk", std::string(kAbcMd5) + " *a.bin\n", {{"a.bin", 0, kAbcMd5}}},
        {"upper-case hex", upper + "  a.bin\n", {{"a.bin", 0, kAbcMd5}}},
        {"trailing spaces, spaces inside the name", std::string(kAbcMd5) + "  my a.bin  \n",
         {{"my a.bin", 0, kAbcMd5}}},
        {"not a hex digit", "g00150983cd24fb0d6963f7d28e17f72  a.bin\n",
         {{"a.bin", illegal, "00000000000000000000000000000000"}}},
        {"no comment lines", ";" + std::string(40, 'x') + "\n", {{std::string(9, 'x'), illegal,
                                                                    "00000000000000000000000000000000"}}},
        {"34 characters or fewer", std::string(kAbcMd5) + "  \n" + std::string(kAbcMd5) + " *\n", {}},
        {"35 characters", std::string(kAbcMd5) + "  x\n", {{"x", 0, kAbcMd5}}},
        {"CRLF and blank lines, subdirectory",
         "\r\n" + std::string(kEmptyMd5) + " *sub/e.bin\r\n\r\n" + std::string(kAbcMd5) + "  a.bin\r\n",
         {{"sub/e.bin", 0, kEmptyMd5}, {"a.bin", 0, kAbcMd5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFile(m_dir.File("set.md5"), c.content);
        ExpectEntries(ParseMd5List(m_dir.File("set.md5"), std::nullopt), ChecksumKind::Md5, m_dir.Path(), c.entries);
    }
}

// Pins the limit from both sides: 998 characters are read, 999 end the parsing with a failure.
TEST_F(SfvRepairerTest, ListLinesLongerThan998CharactersMakeTheListUnreadable)
{
    struct Case {
        std::size_t length;
        bool readable;
    };
    for (const Case c : {Case{998, true}, Case{999, false}}) {
        SCOPED_TRACE(c.length);
        // The blank and eight zeros take nine characters, so 989 n's give a line of exactly 998.
        // It is a valid entry, which leaves its length as the only reason to fail.
        const std::string longLine = std::string(c.length - 9, 'n') + " 00000000";
        WriteFile(m_dir.File("set.sfv"), "a.bin 00000001\n" + longLine + "\nz.bin 00000002\n");

        // Passing a key turns reporting on, so the failure can be seen in the queue.
        const auto list = ParseSfvList(m_dir.File("set.sfv"), std::string("set.sfv"));
        EXPECT_EQ(list.success, c.readable);
        // The line with z.bin shows that parsing stops at the long line rather than skipping it:
        // one entry remains, not two.
        EXPECT_EQ(list.entries.size(), c.readable ? 3u : 1u) << "a cut list keeps the entries before the long line";
        if (c.readable)
            EXPECT_TRUE(Drain().empty());
        else
            ExpectReports("set.sfv", {Detail("SFV file could not be read")});

        // The scanner still learns the files named before the long line.
        SfvRepairer engine("set.sfv");
        EXPECT_EQ(engine.ListDataFiles(m_dir.File("set.sfv")).count(m_dir.File("a.bin")), 1u);
        // Unlike the parser called with a key, listing the data files says nothing about the cut
        // list.
        EXPECT_TRUE(Drain().empty());
    }
}

TEST_F(SfvRepairerTest, NamesAreResolvedAgainstTheListDirectoryWithoutChangingIt)
{
    const std::string before = CurrentDirectory();
    ::mkdir(m_dir.File("sub").c_str(), 0755);
    // The list lies one level down, so "../d.bin" has to resolve to the parent of the list's
    // directory, with the dots folded away.
    WriteFile(m_dir.File("sub/set.sfv"), "c.bin 00000000\n../d.bin 00000000\n");
    const auto list = ParseSfvList(m_dir.File("sub/set.sfv"), std::nullopt);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].path, m_dir.File("sub/c.bin"));
    EXPECT_EQ(list.entries[1].path, m_dir.File("d.bin"));
    EXPECT_EQ(CurrentDirectory(), before);
}

// ---- data files ---------------------------------------------------------------------------------

TEST_F(SfvRepairerTest, ListDataFilesGivesSortedUniquePathsForChecksumLists)
{
    // b.bin appears twice and must come out once. The G makes the last checksum illegal, yet its
    // file still counts as named by the list.
    const std::string sfv = "b.bin 00000001\na.bin 00000002\nb.bin 00000003\nsub/c.bin 0000000G\n";
    const std::set<std::string> named = {m_dir.File("a.bin"), m_dir.File("b.bin"), m_dir.File("sub/c.bin")};
    WriteFile(m_dir.File("set.SFV"), sfv);
    // Same content under another extension: the kind of list is told from the file name, in either
    // case of letters, and not from what is inside.
    WriteFile(m_dir.File("set.txt"), sfv);
    WriteFile(m_dir.File("set.md5"), std::string(kAbcMd5) + " *a.bin\n");

    SfvRepairer engine("set.sfv");
    EXPECT_EQ(engine.ListDataFiles(m_dir.File("set.SFV")), named);
    // The engine was made with an SFV key but still reads this as an MD5 list, so the path passed
    // in decides the kind.
    EXPECT_EQ(engine.ListDataFiles(m_dir.File("set.md5")), std::set<std::string>{m_dir.File("a.bin")});
    EXPECT_TRUE(engine.ListDataFiles(m_dir.File("set.txt")).empty());
    EXPECT_TRUE(engine.ListDataFiles(m_dir.File("missing.sfv")).empty());
    EXPECT_TRUE(engine.ListRecoveryVolumes(m_dir.File("set.SFV")).empty());
    EXPECT_TRUE(Drain().empty());
}

// ---- verification -------------------------------------------------------------------------------

TEST_F(SfvRepairerTest, GoodSetPassesWithProgressAndReadLines)
{
    ::mkdir(m_dir.File("sub").c_str(), 0755);
    // 200000 bytes are three full blocks of 65536 and a rest of 3392, so the checksum has to be
    // carried across blocks and a short last read.
    const std::string big = Pattern(200000); // several 64 KiB blocks
    WriteFile(m_dir.File("empty.bin"), "");
    WriteFile(m_dir.File("sub/digits.txt"), "123456789");
    WriteFile(m_dir.File("big.bin"), big);
    // The CRC-32 of no data is 0, so the empty file is a valid entry with 00000000.
    WriteFile(m_dir.File("set.sfv"), "; made for the test\r\nempty.bin 00000000\r\nsub/digits.txt " +
                                         std::string(kDigitsCrc) + "\r\nbig.bin " + Hex8(Crc32(big.data(), big.size())) +
                                         "\r\n");

    SfvRepairer engine("set.sfv");
    const Run run = Verify(engine, "set.sfv");
    EXPECT_TRUE(run.ok);
    // Progress comes before the line of each file and is rounded down: 100 / 3 = 33, 200 / 3 = 66,
    // then 100, and 100 once more at the end. Target lines show the name without its directory,
    // and 200000 / 1024 gives 195.3 KB.
    ExpectReports("set.sfv", {
                                 Detail("Checking SFV file " + m_dir.Path() + "set.sfv"),
                                 Progress("0"),
                                 Progress("33"),
                                 Detail("Target: \"empty.bin\" - 0 B read in 0.00 sec => 0 MB/s"),
                                 Progress("66"),
                                 DetailLike("Target: \"digits.txt\" - 9 B" + kTiming),
                                 Progress("100"),
                                 DetailLike("Target: \"big.bin\" - 195.3 KB" + kTiming),
                                 Progress("100"),
                                 Detail("Passed Verification"),
                             });
    const std::vector<std::string> listed = {"before", m_dir.File("empty.bin"), m_dir.File("sub/digits.txt"),
                                             m_dir.File("big.bin")};
    EXPECT_EQ(run.processed, listed);
    EXPECT_EQ(run.data, listed);
}

TEST_F(SfvRepairerTest, CommentOnlyListPasses)
{
    // Without entries there is no progress per file, only the opening 0 and the closing 100, and
    // the set counts as passed.
    WriteFile(m_dir.File("set.sfv"), "; nothing listed\n");
    SfvRepairer engine("set.sfv");
    EXPECT_TRUE(Verify(engine, "set.sfv").ok);
    ExpectReports("set.sfv", {Detail("Checking SFV file " + m_dir.Path() + "set.sfv"), Progress("0"), Progress("100"),
                              Detail("Passed Verification")});
}

TEST_F(SfvRepairerTest, DamagedMissingAndUnusableFilesFailTheSet)
{
    ::mkdir(m_dir.File("folder").c_str(), 0755);
    WriteFile(m_dir.File("good.txt"), "hello");
    WriteFile(m_dir.File("damaged.txt"), "hellp");
    const std::string damagedCrc = Hex8(Crc32("hellp", 5));
    // One entry for each outcome: good, wrong content, absent, illegal checksum, a directory, and
    // a name that ends in a tab. The tab belongs to the name, so the last entry does not find
    // good.txt.
    WriteFile(m_dir.File("set.sfv"), "good.txt " + std::string(kHelloCrc) + "\ndamaged.txt " + kHelloCrc +
                                         "\nmissing.txt " + kHelloCrc + "\nother.txt 1A2B3C4G\nfolder " + kHelloCrc +
                                         "\ngood.txt\t" + kHelloCrc + "\n");

    // Read one file at a time or three at once, the reports are the same.
    for (const auto& [readers, verifyOnly] : {std::pair{1u, false}, std::pair{1u, true}, std::pair{3u, false}}) {
        SCOPED_TRACE(std::to_string(readers) + " readers, verify only " + std::to_string(verifyOnly));
        // Has to be set before the engine runs; TearDown takes it back.
        SfvRepairer::SetReadersForTesting(readers);
        // A new engine for each round, because an engine remembers good files and would report
        // good.txt as already verified.
        SfvRepairer engine("set.sfv");
        const Run run = Verify(engine, "set.sfv", verifyOnly);
        EXPECT_FALSE(run.ok);
        // The order is that of the list even when three files are read at once. Six entries give
        // 100 / 6 = 16, then 33, 50, 66, 83 and 100. other.txt does not exist either, but the
        // illegal checksum is what gets reported.
        ExpectReports("set.sfv",
                      {
                          Detail("Checking SFV file " + m_dir.Path() + "set.sfv"),
                          Progress("0"),
                          Progress("16"),
                          DetailLike("Target: \"good.txt\" - 5 B" + kTiming),
                          Progress("33"),
                          DetailLike("Target: \"damaged.txt\" - 5 B" + kTiming + " - CRC mismatch: listed " +
                                     kHelloCrc + ", found " + damagedCrc),
                          Progress("50"),
                          Detail("Target: \"missing.txt\" - The file could not be found: File not found"),
                          Progress("66"),
                          Detail("Target: \"other.txt\" - The found checksum for this file was not valid: Illegal CRC"),
                          Progress("83"),
                          Detail("Target: \"folder\" - Error occured with this file: " + ErrorText(EISDIR)),
                          Progress("100"),
                          Detail("Target: \"good.txt\t\" - The file could not be found: File not found"),
                          Progress("100"),
                          Done(verifyOnly ? StatusVerified : StatusFinished),
                      });
        // The "before" entry and the six listed files.
        EXPECT_EQ(run.data.size(), 7u) << "every entry is a data file, whatever its result";
        EXPECT_EQ(run.processed, run.data);
    }
}

TEST_F(SfvRepairerTest, Md5ListIsCheckedWithDigests)
{
    WriteFile(m_dir.File("abc.txt"), "abc");
    WriteFile(m_dir.File("other.txt"), "abd");
    // Uses both separators, and lists the digest of "abc" for a file holding "abd", so exactly the
    // second entry fails.
    WriteFile(m_dir.File("set.md5"), std::string(kAbcMd5) + " *abc.txt\n" + kAbcMd5 + "  other.txt\n");

    SfvRepairer engine("set.md5");
    const Run run = Verify(engine, "set.md5");
    EXPECT_FALSE(run.ok);
    // The opening line says "SFV file" for an MD5 list too; only the mismatch line names the
    // digest.
    ExpectReports("set.md5", {
                                 Detail("Checking SFV file " + m_dir.Path() + "set.md5"),
                                 Progress("0"),
                                 Progress("50"),
                                 DetailLike("Target: \"abc.txt\" - 3 B" + kTiming),
                                 Progress("100"),
                                 DetailLike("Target: \"other.txt\" - 3 B" + kTiming + " - MD5 mismatch: listed " +
                                            kAbcMd5 + ", found " + Md5Hex(Md5Of("abd", 3))),
                                 Progress("100"),
                                 Done(StatusFinished),
                             });
}

TEST_F(SfvRepairerTest, RepeatedRunSkipsFilesFoundGoodBefore)
{
    WriteFile(m_dir.File("good.txt"), "hello");
    WriteFile(m_dir.File("bad.txt"), "hellp");
    WriteFile(m_dir.File("set.sfv"), "good.txt " + std::string(kHelloCrc) + "\nbad.txt " + kHelloCrc + "\n");

    SfvRepairer engine("set.sfv");
    EXPECT_FALSE(Verify(engine, "set.sfv").ok);
    // Removes the first run's reports, which would otherwise be compared as part of the second
    // run.
    Drain();

    // Without its file, the good entry can only pass from the engine's memory.
    std::remove(m_dir.File("good.txt").c_str());
    // Only good results are remembered: the repaired file has to be read again, or the second run
    // would fail.
    WriteFile(m_dir.File("bad.txt"), "hello");
    const Run second = Verify(engine, "set.sfv");
    EXPECT_TRUE(second.ok);
    // The skipped file gets its line but no progress report, so progress goes from 0 straight to
    // 100 without a 50.
    ExpectReports("set.sfv", {
                                 Detail("Checking SFV file " + m_dir.Path() + "set.sfv"),
                                 Progress("0"),
                                 Detail("Target: \"good.txt\" - Already Verified"),
                                 Progress("100"),
                                 DetailLike("Target: \"bad.txt\" - 5 B" + kTiming),
                                 Progress("100"),
                                 Detail("Passed Verification"),
                             });
    // A skipped file is still handed back as a data file of the set.
    EXPECT_EQ(second.data, (std::vector<std::string>{"before", m_dir.File("good.txt"), m_dir.File("bad.txt")}));

    // The memory belongs to the object: a new engine reads again.
    SfvRepairer fresh("set.sfv");
    // good.txt is gone by now, so an engine without the memory must fail although bad.txt is
    // correct.
    EXPECT_FALSE(Verify(fresh, "set.sfv").ok);
}

TEST_F(SfvRepairerTest, UnreadableListFailsVerification)
{
    ::mkdir(m_dir.File("folder.sfv").c_str(), 0755);
    struct Case {
        const char* fileName;
        std::vector<Expected> middle; // between the "Checking" line and the done report
    };
    // The first three cases name the kind of list that could not be read. The last two fail
    // earlier and give no such line, so only the opening line and the done report remain.
    const std::vector<Case> cases = {
        {"missing.sfv", {Detail("SFV file could not be read")}},
        {"missing.md5", {Detail("MD5 file could not be read")}},
        {"folder.sfv", {Detail("SFV file could not be read")}}, // opens, but reading fails
        {"nodir/set.sfv", {}},                                   // its directory cannot be entered
        {"set.txt", {}},                                         // no list kind
    };
    for (const auto& c : cases) {
        for (const bool verifyOnly : {false, true}) {
            SCOPED_TRACE(std::string(c.fileName) + (verifyOnly ? " verify only" : ""));
            const std::string key = c.fileName;
            SfvRepairer engine(key);
            const Run run = Verify(engine, c.fileName, verifyOnly);
            EXPECT_FALSE(run.ok);
            // Nothing may be appended when the list gave no entries.
            EXPECT_EQ(run.data, std::vector<std::string>{"before"});
            EXPECT_EQ(run.processed, std::vector<std::string>{"before"});
            std::vector<Expected> expected = {Detail("Checking SFV file " + m_dir.Path() + c.fileName)};
            expected.insert(expected.end(), c.middle.begin(), c.middle.end());
            // The status tells which mode ran, not how it ended: a failed check in verify-only
            // mode still reports StatusVerified.
            expected.push_back(Done(verifyOnly ? StatusVerified : StatusFinished));
            ExpectReports(key, expected);
        }
    }
}

// ---- detail lines -------------------------------------------------------------------------------

TEST(ChecksumEntryText, ReadLinesAndResults)
{
    struct Case {
        std::uint64_t size;
        float seconds;
        std::uint32_t status;
        // Wins over status: the last case sets ENOENT as well and still expects "Already
        // Verified".
        bool alreadyVerified;
        std::uint32_t computedCrc; // listed is always 0
        std::string result;        // after "Target: \"name.bin\" - "
    };
    const std::uint64_t tib = 1ull << 40;
    // Units change only above 1024, so 1024 stays in bytes and 1025 becomes 1.0 KB. GB is the
    // largest unit: 5 TiB prints as 5120.0 GB, and 5 * 1048576 MB in 2 seconds is 2621440.00 MB/s.
    // A time of zero gives a plain "0" as the rate instead of a division by zero.
    const std::vector<Case> cases = {
        {0, 0, 0, false, 0, "0 B read in 0.00 sec => 0 MB/s"},
        {1024, 0.5f, 0, false, 0, "1024 B read in 0.50 sec => 0.00 MB/s"},
        {1025, 0, 0, false, 0, "1.0 KB read in 0.00 sec => 0 MB/s"},
        {3145728, 0.5f, 0, false, 0, "3.0 MB read in 0.50 sec => 6.00 MB/s"},
        {5 * tib, 2, 0, false, 0, "5120.0 GB read in 2.00 sec => 2621440.00 MB/s"},
        {5, 0, 0, false, 0x2A, "5 B read in 0.00 sec => 0 MB/s - CRC mismatch: listed 00000000, found 0000002A"},
        {0, 0, EntryIllegalChecksum, false, 0, "The found checksum for this file was not valid: Illegal CRC"},
        {0, 0, ENOENT, false, 0, "The file could not be found: File not found"},
        {0, 0, EACCES, false, 0, "Error occured with this file: " + ErrorText(EACCES)},
        {0, 0, ENOENT, true, 0, "Already Verified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        ChecksumEntry entry;
        // The expected texts hold only "name.bin", so the directories have to be dropped.
        entry.path = "/data/sub/name.bin";
        entry.size = c.size;
        entry.seconds = c.seconds;
        entry.status = c.status;
        entry.computedCrc = c.computedCrc;
        EXPECT_EQ(ChecksumEntryText(entry, ChecksumKind::Sfv, c.alreadyVerified), "Target: \"name.bin\" - " + c.result);
    }
}

} // namespace
} // namespace quillet
