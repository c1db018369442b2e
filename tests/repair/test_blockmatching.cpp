// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/verificationtable.h"

#include "app/messages.h"
#include "app/reports.h"
#include "checksum/crc32.h"
#include "repair/datablock.h"
#include "repair/digestsahead.h"
#include "io/diskfile.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillet {
namespace {

using test::TempDir;
using test::TestBytes;
using test::WriteFile;

// Block length used for the checksums, the window tables and the scan context. The offsets written
// out in the expectations (1024, 2048, 3072) and the sizes of the test data follow from it, so
// changing it means working out the places again.
constexpr std::uint64_t kBlock = 1024;

// A source file as the verifier would hand it over: record, its source blocks and checksums.
struct Source {
    ScanSource scan;
    std::vector<DataBlock> blocks;
    std::vector<BlockChecksum> checksums;
};

// What ScanFile reports through its return value and out parameters, together with the texts it
// posted to the window, split into detail lines and progress figures by message id.
struct ScanOutcome {
    bool ok = false;
    MatchKind kind = MatchKind::None;
    ScanSource* source = nullptr;
    std::uint32_t count = 0;
    std::vector<std::string> details;
    std::vector<std::string> progress;
};

// Per block, the last one zero padded.
std::vector<BlockChecksum> ChecksumsOf(const std::string& data)
{
    std::vector<BlockChecksum> checksums;
    // For 3584 bytes the offsets are 0, 1024, 2048 and 3072; the last substr yields 512 bytes and
    // the resize below fills it up to 1024 with zeros. Empty data gives no checksums at all.
    for (std::size_t offset = 0; offset < data.size(); offset += kBlock) {
        std::string block = data.substr(offset, kBlock);
        block.resize(kBlock, '\0');
        checksums.push_back({Crc32(block.data(), block.size()), Md5Of(block.data(), block.size())});
    }
    return checksums;
}

// One set under test: source files loaded into a table, and files to scan in a temporary
// directory. Reports are collected from a window queue.
class BlockSet {
public:
    // The queue must be registered before the first scan, because Scan reads the detail and
    // progress lines back from it.
    BlockSet() { SetMainWindow(&m_queue); }
    // The destructor body runs before the members are destroyed, so the window is unset while
    // m_queue still exists.
    ~BlockSet() { SetMainWindow(nullptr); }

    // Builds the record only; the table learns of it in Load. The returned reference stays good
    // when more sources are added, because a deque does not move its elements on emplace_back.
    Source& Add(const std::string& name, const std::string& data)
    {
        Source& source = m_sources.emplace_back();
        source.scan.targetPath = m_dir.File(name);
        source.scan.fileLength = data.size();
        source.scan.hashFull = Md5Of(data.data(), data.size());
        // Hash of at most the first 16384 bytes. The sources in these tests are all shorter, so
        // here it equals the full hash.
        source.scan.hash16k = Md5Of(data.data(), std::min<std::size_t>(data.size(), 16384));
        source.checksums = ChecksumsOf(data);
        // Block lengths are the real ones, unlike the padded data behind the checksums: a 3584
        // byte source gets 1024, 1024, 1024 and 512.
        for (std::size_t offset = 0; offset < data.size(); offset += kBlock)
            source.blocks.emplace_back().SetLength(std::min<std::uint64_t>(kBlock, data.size() - offset));
        // Assigned after the loop, when the list of blocks is complete; Places reads the results
        // from here.
        source.scan.sourceBlocks = source.blocks;
        return source;
    }

    // A record the table does not know, as the verifier makes for a split piece.
    ScanSource& Unloaded(const std::string& name)
    {
        // Kept in m_sources so that its address is as lasting as the others. It has no checksums,
        // and that is how Load knows to pass it over.
        ScanSource& record = m_sources.emplace_back().scan;
        record.targetPath = m_dir.File(name);
        return record;
    }

    // Call once, after every Add. The limit comes from the sum over all sources, so it is set
    // before any entry goes in: alpha, beta and gamma together give 4 + 2 + 1 = 7 blocks. Entries
    // are loaded in the order the sources were added.
    void Load()
    {
        std::uint64_t blocks = 0;
        for (const Source& source : m_sources)
            blocks += source.checksums.size();
        table.SetLimit(blocks);
        for (Source& source : m_sources)
            if (!source.checksums.empty())
                table.Load(source.scan, source.checksums, kBlock);
    }

    // Writes data under the given name, scans it and gathers what came back. A null expected means
    // an extra file, not a target. Several scans may follow one another on one set; places found
    // by earlier scans remain on the records, and some tests depend on that.
    ScanOutcome Scan(const std::string& name, const std::string& data, ScanSource* expected, int progressBase = 0,
                     int progressDivisor = 1)
    {
        WriteFile(m_dir.File(name), data);
        // The file object is kept for the life of the set, since a matched block refers to it and
        // Places asks it for its name after Scan has returned.
        DiskFile& file = *m_files.emplace_back(std::make_unique<DiskFile>("set"));
        EXPECT_TRUE(file.Open(m_dir.File(name)));
        // The context takes blocksAllocated at this moment, so a test has to change the flag
        // before it calls Scan.
        ScanContext context{"set", &table, &m_window, MakeWindowMask(kBlock), kBlock, blocksAllocated, {}};
        // Sums computed ahead, as for a target whose described length is the expected file's.
        std::unique_ptr<DigestsAhead> ahead;
        // Extra files have no expected length to describe, so they are scanned without sums ahead
        // even when the flag is set. The owner is declared outside this branch because
        // context.ahead comes from it and is used by ScanFile further down.
        if (sumsAhead && expected) {
            std::vector<DigestsAhead::Target> targets = {{file.FileName(), expected->fileLength}};
            ahead = std::make_unique<DigestsAhead>(kBlock, std::move(targets), 2);
            context.ahead = ahead->For(0, file);
        }
        ScanOutcome outcome;
        // Goes in as the expected record and comes back as the one the data belongs to, which may
        // be another: beta.bin holding alpha's data returns alpha's record.
        outcome.source = expected;
        Md5Digest full;
        Md5Digest head;
        outcome.ok = ScanFile(context, file, outcome.source, outcome.kind, full, head, outcome.count, progressBase,
                              progressDivisor);
        // The full hash has to be right on every scan, whatever was matched, including damaged,
        // unknown and empty files.
        EXPECT_EQ(full, Md5Of(data.data(), data.size()));
        // Empties the queue, so the next scan on the same set starts without old reports. Every
        // message must carry a KeyTextReport, or std::get throws; ids other than the two below are
        // checked for their key and then dropped.
        while (auto message = m_queue.TryTake()) {
            const auto& report = std::get<KeyTextReport>(message->payload);
            EXPECT_EQ(report.key, "set");
            if (message->id == MessageId::ParAddDetails)
                outcome.details.push_back(report.text);
            else if (message->id == MessageId::ParProgress)
                outcome.progress.push_back(report.text);
        }
        return outcome;
    }

    // Where each block of the file was found, as "name@offset", or "-".
    std::vector<std::string> Places(const ScanSource& record) const
    {
        std::vector<std::string> places;
        for (const DataBlock& block : record.sourceBlocks) {
            // A block without a location has no file to ask for a name, so this test comes before
            // GetDiskFile.
            if (!block.IsSet()) {
                places.push_back("-");
                continue;
            }
            std::string directory;
            std::string name;
            // Only the file name is kept, so expectations do not depend on where the temporary
            // directory is.
            DiskFile::SplitPathName(block.GetDiskFile()->FileName(), directory, name);
            places.push_back(name + "@" + std::to_string(block.Offset()));
        }
        return places;
    }

    // Open to the tests so that one of them can load entries by hand, in an order Load would not
    // give.
    VerificationTable table;
    bool blocksAllocated = true;
    // Has an effect only on scans that are given an expected record.
    bool sumsAhead = false;

private:
    MessageQueue m_queue;
    TempDir m_dir;
    CrcWindowTable m_window = MakeWindowTable(kBlock);
    // A deque, because tests and table hold on to records while further ones are added; a vector
    // would move them as it grows.
    std::deque<Source> m_sources;
    std::deque<std::unique_ptr<DiskFile>> m_files;
};

const std::string kAlpha = TestBytes(3584, 1); // 4 blocks, the last one 512 bytes
// Exactly two whole blocks, so none of its checksums involves padding.
const std::string kBeta = TestBytes(2048, 2);
const std::string kGamma = TestBytes(100, 3); // one short block

std::string Inserted(std::string data, std::size_t offset, const std::string& bytes)
{
    return data.insert(offset, bytes);
}

// Flipping every bit makes each byte in the range differ from the original, whatever it was. The
// range must lie inside data.
std::string Inverted(std::string data, std::size_t offset, std::size_t count)
{
    for (std::size_t i = offset; i < offset + count; ++i)
        data[i] = static_cast<char>(~data[i]);
    return data;
}

// Each case runs on a new set holding the same three loaded targets and one unloaded split piece.
// Both expected and matched are keys into the map of records, with "" standing for a null record.
TEST(ScanFileTest, ClassifiesEachKindOfFile)
{
    struct Case {
        const char* what;
        std::string file;
        std::string data;
        std::string expected; // source the file is taken to be; "" for an extra file
        MatchKind kind;
        std::uint32_t count;
        std::string matched; // source reported back
        std::string line;    // "" for no line at all
        // One place for each of alpha's four blocks; blocks found for other sources show only in
        // count and line.
        std::vector<std::string> alphaPlaces;
    };
    // Also right for gamma.txt, which is found in full: only alpha's places are compared.
    const std::vector<std::string> unfound = {"-", "-", "-", "-"};
    // A byte inserted at 10 spoils block 0 and moves the rest by one, to 1025, 2049 and 3073.
    // Inverting 1500 to 1515 touches only block 1, which spans 1024 to 2047. Cutting to 3484 bytes
    // leaves 412 of the last block's 512. With bytes appended all four blocks are found, yet the
    // kind stays Partial. In "mixed" beta's block comes first and beta is the source reported.
    // Lines begin with "Target" when a record was expected and with "File" otherwise.
    const std::vector<Case> cases = {
        {"intact", "alpha.bin", kAlpha, "alpha.bin", MatchKind::Full, 4, "alpha.bin",
         "Target: \"alpha.bin\" - found.", {"alpha.bin@0", "alpha.bin@1024", "alpha.bin@2048", "alpha.bin@3072"}},
        {"one byte inserted near the start", "alpha.bin", Inserted(kAlpha, 10, "x"), "alpha.bin", MatchKind::Partial,
         3, "alpha.bin", "Target: \"alpha.bin\" - damaged. Found 3 of 4 data blocks.",
         {"-", "alpha.bin@1025", "alpha.bin@2049", "alpha.bin@3073"}},
        {"damage in the middle", "alpha.bin", Inverted(kAlpha, 1500, 16), "alpha.bin", MatchKind::Partial, 3,
         "alpha.bin", "Target: \"alpha.bin\" - damaged. Found 3 of 4 data blocks.",
         {"alpha.bin@0", "-", "alpha.bin@2048", "alpha.bin@3072"}},
        {"truncated", "alpha.bin", kAlpha.substr(0, 3484), "alpha.bin", MatchKind::Partial, 3, "alpha.bin",
         "Target: \"alpha.bin\" - damaged. Found 3 of 4 data blocks.",
         {"alpha.bin@0", "alpha.bin@1024", "alpha.bin@2048", "-"}},
        {"every block but bytes appended", "alpha.bin", kAlpha + "appended", "alpha.bin", MatchKind::Partial, 4,
         "alpha.bin", "Target: \"alpha.bin\" - damaged. Found 4 of 4 data blocks.",
         {"alpha.bin@0", "alpha.bin@1024", "alpha.bin@2048", "alpha.bin@3072"}},
        {"another target's data", "beta.bin", kAlpha, "beta.bin", MatchKind::Full, 4, "alpha.bin",
         "Target: \"beta.bin\" - is a match for \"alpha.bin\".",
         {"beta.bin@0", "beta.bin@1024", "beta.bin@2048", "beta.bin@3072"}},
        {"misnamed copy", "alpha.copy", kAlpha, "", MatchKind::Full, 4, "alpha.bin",
         "File: \"alpha.copy\" - is a match for \"alpha.bin\".",
         {"alpha.copy@0", "alpha.copy@1024", "alpha.copy@2048", "alpha.copy@3072"}},
        {"split piece", "alpha.bin.001", kAlpha.substr(0, 2048), "piece", MatchKind::Partial, 2, "alpha.bin",
         "Target: \"alpha.bin.001\" - damaged. Found 2 of 4 data blocks from \"alpha.bin\".",
         {"alpha.bin.001@0", "alpha.bin.001@1024", "-", "-"}},
        {"the end of a file", "fragment", kAlpha.substr(1024), "", MatchKind::Partial, 3, "alpha.bin",
         "File: \"fragment\" - found 3 of 4 data blocks from \"alpha.bin\".",
         {"-", "fragment@0", "fragment@1024", "fragment@2048"}},
        {"blocks of two targets", "alpha.bin", kAlpha.substr(0, 1024) + kBeta.substr(0, 1024), "alpha.bin",
         MatchKind::Partial, 2, "alpha.bin",
         "Target: \"alpha.bin\" - damaged, found 2 data blocks from several target files.",
         {"alpha.bin@0", "-", "-", "-"}},
        {"extra file with blocks of two targets", "mixed", kBeta.substr(1024) + kAlpha.substr(0, 1024), "",
         MatchKind::Partial, 2, "beta.bin", "File: \"mixed\" - found 2 data blocks from several target files.",
         {"mixed@1024", "-", "-", "-"}},
        {"nothing known", "junk", TestBytes(5000, 99), "", MatchKind::None, 0, "", "File: \"junk\" - no data found.",
         unfound},
        {"file shorter than a block", "gamma.txt", kGamma, "gamma.txt", MatchKind::Full, 1, "gamma.txt",
         "Target: \"gamma.txt\" - found.", unfound},
        {"empty file", "alpha.bin", "", "alpha.bin", MatchKind::None, 0, "alpha.bin", "", unfound},
    };
    for (const Case& c : cases) {
        // The outcome must be the same whether or not sums were computed ahead.
        for (const bool sumsAhead : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (sumsAhead ? ", sums ahead" : ""));
            // Made anew for every run, because a scan leaves its places on the records and would
            // change what the next one finds.
            BlockSet set;
            set.sumsAhead = sumsAhead;
            // The initialisers run from left to right, so the sources are added, and later loaded,
            // in this order, and all of them exist before Load.
            const std::map<std::string, ScanSource*> records = {{"alpha.bin", &set.Add("alpha.bin", kAlpha).scan},
                                                                {"beta.bin", &set.Add("beta.bin", kBeta).scan},
                                                                {"gamma.txt", &set.Add("gamma.txt", kGamma).scan},
                                                                {"piece", &set.Unloaded("alpha.bin.001")},
                                                                {"", nullptr}};
            set.Load();

            const ScanOutcome outcome = set.Scan(c.file, c.data, records.at(c.expected));
            EXPECT_TRUE(outcome.ok);
            EXPECT_EQ(outcome.kind, c.kind);
            EXPECT_EQ(outcome.count, c.count);
            EXPECT_EQ(outcome.source, records.at(c.matched));
            EXPECT_EQ(outcome.details, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
            EXPECT_EQ(set.Places(*records.at("alpha.bin")), c.alphaPlaces);
        }
    }
}

// An entry takes one place, so equal data has to be spread over the equal entries. The three parts
// cover the choice without an expected file, the choice with one, and whole files scanned one
// after the other.
TEST(ScanFileTest, IdenticalBlocksGoToDifferentEntriesUntilNoneIsLeft)
{
    // Block 1 of b.bin holds the same data as block 0 of a.bin.
    const std::string a = TestBytes(2048, 5);
    const std::string shared = a.substr(0, 1024);
    const std::string b = TestBytes(1024, 6) + shared;

    {
        SCOPED_TRACE("three copies in an extra file");
        BlockSet set;
        ScanSource& ra = set.Add("a.bin", a).scan;
        ScanSource& rb = set.Add("b.bin", b).scan;
        set.Load();
        // Copies lie at 0, 1024 and 2048. The first goes to block 0 of a.bin, the second to block
        // 1 of b.bin, and the third finds no entry left, hence a count of 2.
        const ScanOutcome outcome = set.Scan("triple", shared + shared + shared, nullptr);
        EXPECT_EQ(outcome.kind, MatchKind::Partial);
        EXPECT_EQ(outcome.count, 2u);
        EXPECT_EQ(outcome.details,
                  std::vector<std::string>{"File: \"triple\" - found 2 data blocks from several target files."});
        EXPECT_EQ(set.Places(ra), (std::vector<std::string>{"triple@0", "-"}));
        EXPECT_EQ(set.Places(rb), (std::vector<std::string>{"-", "triple@1024"}));
    }
    {
        SCOPED_TRACE("the expected file's own entry comes first");
        BlockSet set;
        ScanSource& ra = set.Add("a.bin", a).scan;
        ScanSource& rb = set.Add("b.bin", b).scan;
        set.Load();
        // With b.bin expected the order turns round: the copy at 0 fills b.bin's own block 1, and
        // only the one at 1024 goes to a.bin.
        const ScanOutcome outcome = set.Scan("b.bin", shared + shared, &rb);
        EXPECT_EQ(outcome.count, 2u);
        EXPECT_EQ(set.Places(rb), (std::vector<std::string>{"-", "b.bin@0"}));
        EXPECT_EQ(set.Places(ra), (std::vector<std::string>{"b.bin@1024", "-"}));
    }
    {
        SCOPED_TRACE("both intact files");
        BlockSet set;
        ScanSource& ra = set.Add("a.bin", a).scan;
        ScanSource& rb = set.Add("b.bin", b).scan;
        set.Load();
        // Scanning b.bin first must leave block 0 of a.bin free, although b.bin holds the same
        // data at 1024; the scan of a.bin after it then finds both its blocks in its own file.
        EXPECT_EQ(set.Scan("b.bin", b, &rb).details, std::vector<std::string>{"Target: \"b.bin\" - found."});
        EXPECT_EQ(set.Scan("a.bin", a, &ra).details, std::vector<std::string>{"Target: \"a.bin\" - found."});
        EXPECT_EQ(set.Places(ra), (std::vector<std::string>{"a.bin@0", "a.bin@1024"}));
        EXPECT_EQ(set.Places(rb), (std::vector<std::string>{"b.bin@0", "b.bin@1024"}));
    }
}

TEST(ScanFileTest, KnownDataThatCannotBeUsedAgainCountsAsDuplicates)
{
    {
        SCOPED_TRACE("the file already has a complete copy");
        BlockSet set;
        ScanSource& alpha = set.Add("alpha.bin", kAlpha).scan;
        set.Load();
        DiskFile elsewhere("set");
        // Any non-null pointer marks the source as complete; this file is never opened. All four
        // blocks of the copy are then known but not wanted.
        alpha.completeFile = &elsewhere;
        const ScanOutcome outcome = set.Scan("alpha.copy", kAlpha, nullptr);
        EXPECT_EQ(outcome.kind, MatchKind::None);
        EXPECT_EQ(outcome.count, 0u);
        EXPECT_EQ(outcome.details, std::vector<std::string>{"File: \"alpha.copy\" - found 4 duplicate data blocks."});
    }
    {
        SCOPED_TRACE("blocks already found, out of sequence");
        BlockSet set;
        ScanSource& alpha = set.Add("alpha.bin", kAlpha).scan;
        set.Load();
        // Gives every block of alpha a place, which the two scans after it rely on.
        EXPECT_EQ(set.Scan("alpha.bin", kAlpha, &alpha).kind, MatchKind::Full);
        // A copy in sequence from offset 0 is still a match and takes the blocks over...
        EXPECT_EQ(set.Scan("alpha.copy", kAlpha, nullptr).details,
                  std::vector<std::string>{"File: \"alpha.copy\" - is a match for \"alpha.bin\"."});
        // ...but shifted, every block is one already found.
        const ScanOutcome shifted = set.Scan("shifted.copy", "x" + kAlpha, nullptr);
        // The extra byte puts the blocks at 1, 1025, 2049 and 3073, so the match is not in
        // sequence from the start, and the places stay with alpha.copy.
        EXPECT_EQ(shifted.details, std::vector<std::string>{"File: \"shifted.copy\" - found 4 duplicate data blocks."});
        EXPECT_EQ(set.Places(alpha),
                  (std::vector<std::string>{"alpha.copy@0", "alpha.copy@1024", "alpha.copy@2048", "alpha.copy@3072"}));
    }
}

TEST(ScanFileTest, ShortWindowNeverMatchesAFullLengthBlock)
{
    // Block 0 ends in zeros, so the short window holding only its data has the same checksums.
    const std::string head = TestBytes(600, 8);
    BlockSet set;
    // 600 bytes of data and 424 zeros make up the 1024 of block 0. A file of just those 600 bytes,
    // padded to a block, gives equal sums, so only the length tells the two apart.
    ScanSource& z = set.Add("z.bin", head + std::string(424, '\0') + TestBytes(1024, 9)).scan;
    set.Load();
    const ScanOutcome outcome = set.Scan("tail", head, nullptr);
    EXPECT_EQ(outcome.kind, MatchKind::None);
    EXPECT_EQ(outcome.details, std::vector<std::string>{"File: \"tail\" - no data found."});
    EXPECT_EQ(set.Places(z), (std::vector<std::string>{"-", "-"}));
}

TEST(ScanFileTest, EntriesSharingTheWindowCrcAreToldApartByHash)
{
    BlockSet set;
    // Loaded first, so these sit above the real block in its bucket's tree.
    const std::vector<BlockChecksum> checksums = ChecksumsOf(kAlpha);
    // The checksum of alpha's block 1, the one block the scanned file will hold.
    const BlockChecksum real = checksums[1];
    Source decoys;
    // Changes the first, a middle and the last byte of the 16 byte hash in turn, so a comparison
    // that stops short of the end would take a decoy for the real block. XOR with a non-zero value
    // always changes the byte.
    for (const int flip : {0, 7, 15}) {
        BlockChecksum sameCrc = real;
        sameCrc.hash[flip] ^= 0x5A;
        decoys.checksums.push_back(sameCrc);
    }
    // Adding or subtracting 256 leaves the low eight bits of the CRC as they were, even when the
    // sum wraps round.
    decoys.checksums.push_back({real.crc + 256, real.hash}); // same bucket, other CRC
    decoys.checksums.push_back({real.crc - 256, real.hash});
    decoys.scan.targetPath = "decoys.bin";
    decoys.scan.fileLength = decoys.checksums.size() * kBlock;
    // Loaded by hand instead of through Load, which knows only the sources in the set and would
    // leave the decoys out. The limit of 16 covers the 5 decoys and alpha's 4 blocks, and gives
    // the smallest table, 256 buckets.
    set.table.SetLimit(16);
    set.table.Load(decoys.scan, decoys.checksums, kBlock);
    ScanSource& alpha = set.Add("alpha.bin", kAlpha).scan;
    set.table.Load(alpha, checksums, kBlock);

    const ScanOutcome outcome = set.Scan("block1", kAlpha.substr(1024, 1024), nullptr);
    // Success means the search went past all five decoys to alpha's entry.
    EXPECT_EQ(outcome.source, &alpha);
    EXPECT_EQ(outcome.details,
              std::vector<std::string>{"File: \"block1\" - found 1 of 4 data blocks from \"alpha.bin\"."});
    EXPECT_EQ(set.Places(alpha), (std::vector<std::string>{"-", "block1@0", "-", "-"}));
}

TEST(ScanFileTest, BeforeBlocksAreAllocatedMatchesRecordNoPlace)
{
    BlockSet set;
    ScanSource& alpha = set.Add("alpha.bin", kAlpha).scan;
    set.Load();
    // Set before Scan, which passes it on in the context. The matches are still classified and
    // counted; only the places stay empty.
    set.blocksAllocated = false;
    const ScanOutcome outcome = set.Scan("alpha.bin", kAlpha, &alpha);
    EXPECT_EQ(outcome.kind, MatchKind::Full);
    EXPECT_EQ(outcome.count, 4u);
    EXPECT_EQ(set.Places(alpha), (std::vector<std::string>{"-", "-", "-", "-"}));
}

TEST(ScanFileTest, ProgressIsPlacedInsideTheWholeRun)
{
    BlockSet set;
    ScanSource& alpha = set.Add("alpha.bin", kAlpha).scan;
    // Worked through for the second window: 1024 * 1000 / 3584 is 285, a quarter of that is 71,
    // and 100 + 71 = 171 is shown as "17.1". Both divisions round down.
    set.Load();
    // Windows at 0, 1024, 2048 and 3072 of 3584 bytes: 0, 285, 571 and 857 thousandths, a
    // quarter of that above 100.
    EXPECT_EQ(set.Scan("alpha.bin", kAlpha, &alpha, 100, 4).progress,
              (std::vector<std::string>{"10.0", "17.1", "24.2", "31.4"}));

    // Byte by byte through 5000 unknown bytes every thousandth is reported once.
    const std::vector<std::string> progress = set.Scan("junk", TestBytes(5000, 4), nullptr).progress;
    // A thousandth of 5000 bytes is 5 bytes, so most steps change nothing and are not reported.
    // The values run from 0 to 999, which is why the last is "99.9" and not "100.0".
    ASSERT_EQ(progress.size(), 1000u);
    EXPECT_EQ(progress.front(), "0.0");
    EXPECT_EQ(progress[457], "45.7");
    EXPECT_EQ(progress.back(), "99.9");
}

TEST(VerificationTableTest, BucketCountFollowsTheBlockCountWithinLimits)
{
    struct Case {
        std::uint64_t blocks;
        std::size_t buckets;
    };
    // One table serves all the cases, so the count must also come out right when the limit is set
    // again.
    VerificationTable table;
    EXPECT_EQ(table.BucketCount(), 256u);
    // Powers of two from 256 to 65536: 257 blocks need 512 buckets, 40000 are too many for 32768
    // and get 65536, and a million stay at that upper bound.
    for (const Case c : {Case{0, 256}, Case{256, 256}, Case{257, 512}, Case{40000, 65536}, Case{65536, 65536},
                         Case{1000000, 65536}}) {
        table.SetLimit(c.blocks);
        EXPECT_EQ(table.BucketCount(), c.buckets) << c.blocks << " blocks";
    }
}

class DataBlockTest : public ::testing::Test {
protected:
    // 26 distinct letters, so every byte shows which offset it came from.
    static constexpr const char* kContent = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running on a file that was not set up.
        ASSERT_TRUE(m_file.Create(m_dir.File("data"), 26));
        ASSERT_TRUE(m_file.Write(0, kContent, 26));
        // "EFGHIJKLMN"
        m_block.SetLocation(&m_file, 4);
        // The block covers offsets 4 to 13 of the file, with letters on both sides that must
        // neither be read as block data nor overwritten.
        m_block.SetLength(10);
    }

    // Members are destroyed in reverse order: the block, then the file it points to, then the
    // directory holding that file.
    TempDir m_dir;
    DiskFile m_file{"set"};
    DataBlock m_block;
};

TEST_F(DataBlockTest, ReadRangeFillsWhatLiesPastTheBlockWithZeros)
{
    struct Case {
        std::uint64_t position;
        std::size_t size;
        std::string bytes;
    };
    // Positions count from the start of the block. Five bytes from 8 give "MN" and three zeros,
    // although the file goes on with "OPQ". Starting at the end, far past it, or asking for
    // nothing is no error.
    for (const Case& c : {Case{0, 10, "EFGHIJKLMN"}, Case{3, 4, "HIJK"}, Case{8, 5, std::string("MN\0\0\0", 5)},
                          Case{10, 3, std::string(3, '\0')}, Case{50, 2, std::string(2, '\0')}, Case{0, 0, ""}}) {
        // Filled with '?', so any zeros found afterwards were written by ReadRange.
        std::string buffer(c.size, '?');
        ASSERT_TRUE(m_block.ReadRange(c.position, c.size, buffer.data()));
        EXPECT_EQ(buffer, c.bytes) << "at " << c.position;
    }
}

TEST_F(DataBlockTest, WriteRangeWritesOnlyInsideTheBlock)
{
    struct Case {
        std::uint64_t position;
        std::string bytes;
        std::size_t written;
        std::string file;
    };
    // Position 8 is file offset 12, where two bytes of the block are left: "12" is written and the
    // "O" at 14 survives. A range wholly past the end succeeds with nothing written.
    for (const Case& c : {Case{0, "12", 2, "ABCD12GHIJKLMNOPQRSTUVWXYZ"},
                          Case{8, "12345", 2, "ABCDEFGHIJKL12OPQRSTUVWXYZ"}, Case{10, "xx", 0, kContent},
                          Case{100, "x", 0, kContent}}) {
        // Undoes the previous case, as all of them share one file.
        ASSERT_TRUE(m_file.Write(0, kContent, 26));
        // Starts at a value no case expects, so a count of 0 must come from WriteRange itself.
        std::size_t written = 99;
        ASSERT_TRUE(m_block.WriteRange(c.position, c.bytes.size(), c.bytes.data(), written));
        EXPECT_EQ(written, c.written) << "at " << c.position;
        std::string file(26, '\0');
        ASSERT_TRUE(m_file.Read(0, file.data(), file.size()));
        EXPECT_EQ(file, c.file) << "at " << c.position;
    }
}

TEST_F(DataBlockTest, OpenReopensAClosedFile)
{
    // The block keeps its location while the file is closed, so reading after the reopening starts
    // at "E" again.
    m_file.Close();
    ASSERT_TRUE(m_block.Open());
    EXPECT_TRUE(m_file.IsOpen());
    // Opening once more while the file is already open must succeed too.
    EXPECT_TRUE(m_block.Open());
    std::string buffer(3, '\0');
    ASSERT_TRUE(m_block.ReadRange(0, 3, buffer.data()));
    EXPECT_EQ(buffer, "EFG");
}

} // namespace
} // namespace quillet
