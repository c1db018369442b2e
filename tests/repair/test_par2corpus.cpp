// SPDX-License-Identifier: GPL-3.0-or-later
// Interoperability: recovery sets made by an independent PAR2 creator give the verdicts their
// manifest states, and a verify-only run leaves every file as it was.

#include "repair/par2/par2repairer.h"

#include "app/messages.h"
#include "app/reports.h"
#include "app/workset.h"
#include "checksum/md5.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Runs Par2Repairer on private copies of the corpus folders, verify-only and as a full repair, and
// compares the return value, result code, messages and directory contents with the expected
// verdict. The case table feeds both parameterized tests, while the test of set facts has its own
// table and shares just the fixture. The engine reports through the main window's queue, so the
// fixture installs that queue before a run and the tests drain it afterwards. Snapshot and
// ManifestOriginals produce the same "size md5" text, which lets files on disk be compared with
// the manifest directly.
enum class Verdict { Complete, Repairable, NotRepairable };

// The verdict depends on the recovery file handed in as well as on the folder: in v11 setA is
// complete while setB needs a repair.
struct CorpusCase {
    const char* folder;
    const char* handedIn; // the recovery file the worker would hand over
    Verdict verdict;
    unsigned shortBy = 0; // blocks missing for a repair (not repairable only)
};

// GoogleTest prints a test's parameter with this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CorpusCase& c)
{
    return out << c.folder << "/" << c.handedIn;
}

// From MANIFEST.md.
const CorpusCase kCases[] = {
    {"v01_intact_mixed", "mixed.par2", Verdict::Complete},
    {"v02_damaged_and_truncated", "damaged.par2", Verdict::Repairable},
    {"v03_missing_exact", "exact.par2", Verdict::Repairable},
    {"v04_one_short", "short.par2", Verdict::NotRepairable, 1},
    {"v05_slice_bigger_than_files", "bigslice.par2", Verdict::Repairable},
    {"v06_many_tiny", "tiny.par2", Verdict::Repairable},
    {"v07_names", "names.par2", Verdict::Repairable},
    // No index file: the worker hands over a volume.
    {"v08_volumes_only", "clip.vol00+01.par2", Verdict::Repairable},
    {"v08_volumes_only", "clip.vol03+02.par2", Verdict::Repairable},
    {"v09_garbage_in_index", "ledger.par2", Verdict::Complete},
    {"v10_split_pieces", "backup.par2", Verdict::Repairable},
    {"v11_mixed_sets_same_dir", "setA.par2", Verdict::Complete},
    {"v11_mixed_sets_same_dir", "setB.par2", Verdict::Repairable},
};

// Name, size and MD5 of every file below dir, keyed by relative path.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    // A sorted map makes two snapshots comparable with ==, whatever order the directory iterator
    // returns.
    std::map<std::string, std::string> listing;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        const std::string bytes = test::ReadFile(entry.path().string());
        Md5 md5;
        md5.Update(bytes.data(), bytes.size());
        // ManifestOriginals builds the same text from the manifest, so a change of format has to
        // be made in both places.
        listing[fs::relative(entry.path(), dir).string()] = std::to_string(bytes.size()) + " " + Md5Hex(md5.Final());
    }
    return listing;
}

// The corpus is read-only and shared: every case is verified in a private copy.
void CopyCase(const std::string& corpus, const std::string& folder, const test::TempDir& dir)
{
    const fs::path source = fs::path(corpus) / folder;
    // A failed ASSERT returns from this helper alone, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(fs::is_directory(source)) << source;
    // Copies what is inside the source folder straight into the temporary directory, without a
    // subfolder named after the case.
    fs::copy(source, dir.Path(), fs::copy_options::recursive);
    // Copied files keep the read-only mode of the corpus; a repair has to write to them, so the
    // owner's rights are added and the other bits stay.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

class CorpusFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_corpus = test::Par2CorpusDir();
        // Skipping here keeps the test body from running, but TearDown still runs and clears a
        // window that was not set.
        if (m_corpus.empty())
            GTEST_SKIP() << "PAR2 corpus not present";
        SetMainWindow(&m_queue);
    }
    // The queue is a member of the fixture, so the global pointer has to be cleared before the
    // fixture is destroyed.
    void TearDown() override { SetMainWindow(nullptr); }

    // Empties the queue and keeps the detail texts; messages with other ids are dropped, so a
    // later run starts with an empty queue.
    std::vector<std::string> DrainDetails()
    {
        std::vector<std::string> details;
        while (auto message = m_queue.TryTake()) {
            if (message->id == MessageId::ParAddDetails)
                details.push_back(std::get<KeyTextReport>(message->payload).text);
        }
        return details;
    }

    std::string m_corpus;
    MessageQueue m_queue;
    test::TempDir m_dir;
};

// Adds the case parameter to the fixture; tests written with TEST_F use CorpusFixture directly and
// run once.
class Par2CorpusTest : public CorpusFixture, public ::testing::WithParamInterface<CorpusCase> {};

TEST_P(Par2CorpusTest, VerifyOnlyGivesTheManifestVerdictAndChangesNothing)
{
    const CorpusCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(CopyCase(m_corpus, c.folder, m_dir));
    const auto before = Snapshot(m_dir.Path());

    Par2Repairer engine(c.handedIn);
    std::vector<std::string> processed, backups, data, extra;
    // The last argument asks for verify-only, so a repairable set returns false here although a
    // full run returns true for it.
    const bool ok = engine.VerifyAndRepair(m_dir.Path(), c.handedIn, processed, backups, data, extra, true);

    std::vector<std::string> details;
    std::vector<DoneReport> done;
    // Drained by hand instead of with DrainDetails, because the DoneReport messages and the key of
    // the reports are checked as well.
    while (auto message = m_queue.TryTake()) {
        if (const auto* report = std::get_if<KeyTextReport>(&message->payload)) {
            EXPECT_EQ(report->key, c.handedIn);
            if (message->id == MessageId::ParAddDetails)
                details.push_back(report->text);
        } else if (const auto* report = std::get_if<DoneReport>(&message->payload)) {
            done.push_back(*report);
        }
    }
    const auto has = [&](const std::string& line) {
        return std::find(details.begin(), details.end(), line) != details.end();
    };

    switch (c.verdict) {
    case Verdict::Complete:
        EXPECT_TRUE(ok);
        EXPECT_EQ(engine.LastResult(), ResultSuccess);
        EXPECT_TRUE(has("All files are correct, repair is not required."));
        // A complete set sends no DoneReport; the two other verdicts send exactly one.
        EXPECT_TRUE(done.empty());
        break;
    case Verdict::Repairable:
        EXPECT_FALSE(ok);
        EXPECT_EQ(engine.LastResult(), ResultRepairPossible);
        EXPECT_TRUE(has("Repair is possible."));
        // An ASSERT, because the next lines index done[0].
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].text, "Repair Possible");
        EXPECT_EQ(done[0].status, StatusVerified);
        break;
    case Verdict::NotRepairable: {
        EXPECT_FALSE(ok);
        EXPECT_EQ(engine.LastResult(), ResultRepairNotPossible);
        // For v04 this is 1: 19 of 33 data blocks are available, so 14 are lost, and 13 recovery
        // blocks leave one missing.
        const std::string n = std::to_string(c.shortBy);
        EXPECT_TRUE(has("Repair is not possible. You need " + n + " more recovery blocks to be able to repair."));
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].text, "Missing " + n + " Recovery Block(s)");
        EXPECT_EQ(done[0].status, StatusVerified);
        break;
    }
    }
    EXPECT_TRUE(backups.empty());
    // rfind with position 0 can match at the very start only, so this tests that the path begins
    // with the directory.
    for (const std::string& path : data)
        EXPECT_EQ(path.rfind(m_dir.Path(), 0), 0u) << path;

    EXPECT_EQ(Snapshot(m_dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Par2CorpusTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                             // Test names must be unique and two folders occur twice, so the index
                             // is appended: v08_volumes_only_7 and v08_volumes_only_8.
                             std::string name = info.param.folder;
                             name += "_" + std::to_string(info.index);
                             return name;
                         });

// Cases whose details say more than the verdict: the set's own facts from the manifest.
TEST_F(CorpusFixture, SetFactsMatchTheManifest)
{
    struct Facts {
        const char* folder;
        const char* handedIn;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Some names are split after a hex escape because the escape takes in every hex digit that
    // follows: without the split, \x9C would swallow the "be" of "ber".
    const std::vector<Facts> table = {
        // The empty file has no block checksums, so it is not among the files to verify.
        {"v01_intact_mixed", "mixed.par2",
         {"There are a total of 46 data blocks.", "Target: \"40-slices.dat\" - found."},
         {"Target: \"empty.dat\" - found.", "Target: \"empty.dat\" - missing."}},
        {"v04_one_short", "short.par2",
         {"You have 19 out of 33 data blocks available.", "You have 13 recovery blocks available."}, {}},
        // UTF-8 names reach the disk unchanged; the file with umlauts is damaged in block 1.
        {"v07_names", "names.par2",
         {"Target: \"\xC3\x9C" "ber Gr\xC3\xB6\xC3\x9F" "e.bin\" - damaged. Found 2 of 3 data blocks.",
          "Target: \"dice \xF0\x9F\x8E\xB2.bin\" - found.", "Target: \"-dash.bin\" - found."},
         {}},
        {"v10_split_pieces", "backup.par2",
         {"Target: \"backup.tar\" - missing.",
          "Target: \"backup.tar.001\" - damaged. Found 4 of 12 data blocks from \"backup.tar\".",
          "You have 13 out of 13 data blocks available.", "None of the recovery blocks will be used for the repair."},
         {}},
        {"v11_mixed_sets_same_dir", "setB.par2",
         {"You have 13 out of 15 data blocks available.", "You have 4 recovery blocks available."},
         {"Target: \"a1.bin\" - found."}},
    };
    for (const Facts& facts : table) {
        SCOPED_TRACE(facts.folder);
        // A directory for each row, because m_dir lasts for the whole test and would mix the
        // folders.
        test::TempDir dir;
        ASSERT_NO_FATAL_FAILURE(CopyCase(m_corpus, facts.folder, dir));
        Par2Repairer engine(facts.handedIn);
        std::vector<std::string> processed, backups, data, extra;
        engine.VerifyAndRepair(dir.Path(), facts.handedIn, processed, backups, data, extra, true);
        const auto details = DrainDetails();
        const auto has = [&](const std::string& line) {
            return std::find(details.begin(), details.end(), line) != details.end();
        };
        for (const std::string& line : facts.present)
            EXPECT_TRUE(has(line)) << line;
        for (const std::string& line : facts.absent)
            EXPECT_FALSE(has(line)) << line;
    }
}


// ---- repair -------------------------------------------------------------------------------------

// The original size and MD5 of every data file of a set, from the manifest's data-file tables.
std::map<std::string, std::string> ManifestOriginals(const std::string& corpus, const std::string& set)
{
    // Matches a table row with the name in backticks, the set, the size in digits and 32
    // lower-case hex digits; heading and separator rows do not match and are passed over.
    static const std::regex row(R"(^\| `([^`]+)` \| (\S+) \| (\d+) \| `([0-9a-f]{32})`)");
    std::map<std::string, std::string> originals;
    // The path is joined without a separator, so corpus has to end with one.
    std::istringstream manifest(test::ReadFile(corpus + "MANIFEST.md"));
    std::string line;
    std::smatch match;
    while (std::getline(manifest, line)) {
        // One manifest covers the whole corpus, so rows of other sets are filtered out by their
        // second column.
        if (std::regex_search(line, match, row) && match[2] == set)
            originals[match[1]] = match[3].str() + " " + match[4].str();
    }
    return originals;
}

TEST_P(Par2CorpusTest, FullRunRepairsToTheOriginalsOrLeavesEverything)
{
    const CorpusCase& c = GetParam();
    if (c.verdict == Verdict::Complete)
        GTEST_SKIP() << "nothing to repair";
    // Keeping the damaged originals, and (as when they would be deleted) writing in place.
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "beside backups");
        // Each round needs a damaged copy of its own, since the first round has already repaired
        // its directory.
        test::TempDir dir;
        ASSERT_NO_FATAL_FAILURE(CopyCase(m_corpus, c.folder, dir));
        const auto before = Snapshot(dir.Path());

        Par2Repairer engine(c.handedIn);
        engine.SetRepairInPlace(inPlace);
        std::vector<std::string> processed, backups, data, extra;
        const bool ok = engine.VerifyAndRepair(dir.Path(), c.handedIn, processed, backups, data, extra, false);
        const auto details = DrainDetails();

        // With too few blocks a full run must give up before it changes a file, whichever way it
        // would write.
        if (c.verdict == Verdict::NotRepairable) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(engine.LastResult(), ResultRepairNotPossible);
            EXPECT_EQ(Snapshot(dir.Path()), before);
            continue;
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(engine.LastResult(), ResultSuccess);
        EXPECT_NE(std::find(details.begin(), details.end(), "Repair complete."), details.end());

        const auto originals = ManifestOriginals(m_corpus, Par2Repairer::BaseNameOf(c.handedIn));
        // Without this check a set name that matches no row would leave the loop below empty and
        // the test would pass unproven.
        ASSERT_FALSE(originals.empty());
        const auto after = Snapshot(dir.Path());
        // Just the listed files are compared, so backups and recovery files may sit beside them.
        for (const auto& [name, sizeAndMd5] : originals) {
            const auto it = after.find(name);
            ASSERT_NE(it, after.end()) << name;
            EXPECT_EQ(it->second, sizeAndMd5) << name;
        }
        // Every damaged original is kept under a backup name until the worker deletes it.
        for (const std::string& backup : backups)
            EXPECT_TRUE(test::Exists(backup)) << backup;
        // The engine's working entry, hidden by its leading dot, must be gone after a successful
        // repair.
        EXPECT_FALSE(test::Exists(dir.File("." + Par2Repairer::BaseNameOf(c.handedIn) + ".quillet-repair")));
    }
}

} // namespace
} // namespace quillet
