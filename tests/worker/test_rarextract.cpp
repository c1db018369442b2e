// SPDX-License-Identifier: GPL-3.0-or-later
// RAR extraction through libarchive: the consumed-volume list, destinations and
// names, failures that must leave the set alone, and the disk-full pause. Real archives come from
// the shared RAR corpus when it is there; small stored RAR 5.0 archives come from the test writer.
#include "worker/rarextract.h"

#include "app/messages.h"
#include "app/processutils.h"
#include "app/quilletapp.h"
#include "app/reports.h"
#include "app/userprompts.h"
#include "archive/rardecrypt.h"
#include "archive/rarvolumenaming.h"
#include "checksum/md5.h"
#include "io/diskfile.h"
#include "platform/filesync.h"
#include "support/corpus.h"
#include "support/installedui.h"
#include "support/rarwriter.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a predefined macro; Clang does it through
// __has_feature, asked below. Either way one macro of our own decides whether the options hook is
// built.
#define QUILLET_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The question sits in an inner #if because a compiler without __has_feature could not parse the
// call, even behind a defined() test in the same expression.
#define QUILLET_TEST_ASAN 1
#endif
#endif

#ifdef QUILLET_TEST_ASAN
// libarchive asks malloc for absurd sizes on crafted archives (the corpus's BAD-3) and relies on
// getting NULL back, as it does outside the sanitizer.
extern "C" __attribute__((used)) const char* __asan_default_options()
{
    // The sanitizer runtime calls this hook while it starts, before main. Without the option a
    // request beyond its size limit ends the whole test process instead of returning NULL.
    return "allocator_may_return_null=1";
}
#endif

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// The set key handed to every extraction here. Record() compares each report's key with it, so a
// report filed under another set fails the test.
constexpr const char* kKey = "set.rar";

// The qualified name is needed: inside this unnamed namespace a plain CorpusDir would find this
// very function first and never reach the one that takes a folder name.
std::string CorpusDir() { return test::CorpusDir("rar"); }
bool HaveCorpus() { return test::HaveCorpus("rar"); }

// Reads the whole file into memory and hashes it in one go, so it suits the modest corpus outputs.
// The hex text is what the tables of expected digests below are compared with.
std::string Md5OfFile(const std::string& path)
{
    const std::string data = ReadFile(path);
    return Md5Hex(Md5Of(data.data(), data.size()));
}

// Builds the detail line as the extractor reports it. The name alone is filled up to 56 bytes and
// the prefix is not counted: a 9-byte name gets 47 spaces, and a name of 56 bytes or more gets
// none.
std::string Padded(const std::string& prefix, const std::string& name)
{
    std::string line = prefix + name;
    if (name.size() < 56)
        line.append(56 - name.size(), ' ');
    return line;
}

// A plain stored RAR 5.0 archive.
std::string Rar5Stored(const std::vector<RarEntry>& entries)
{
    // No options are given, so the archive is expected in one volume and the first element holds
    // all its bytes.
    return BuildRar("x", entries).front().bytes;
}

// Repeatable test data. i * 31 alone would repeat after 256 bytes; the slow i / 251 term shifts
// it, so blocks that are lost, doubled or swapped show up. With seed 1 the bytes start 7, 38, 69,
// and byte 251 is 7789 & 0xFF = 109 where the plain formula would give 108.
std::string Pattern(std::size_t length, unsigned seed)
{
    std::string data(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        data[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
    return data;
}

// ---- what the window hears ----

struct Reports {
    // The three lists keep the order of arrival, so tests can compare whole sequences and look at
    // the last line. The order between different lists is not kept.
    std::vector<std::string> statuses;
    std::vector<std::string> progress;
    std::vector<std::string> details;

    // Compares whole lines, padding included, which is why expected "Extracting" lines have to go
    // through Padded().
    bool HasDetail(const std::string& text) const
    {
        return std::find(details.begin(), details.end(), text) != details.end();
    }
    // Counts exact matches, for lines that must come a given number of times and not merely be
    // present.
    long CountDetail(const std::string& text) const { return std::count(details.begin(), details.end(), text); }
    // True for an error line about any file. Tests that know which file fails use HasDetail() with
    // the full text instead.
    bool HasErrorLine() const
    {
        return std::any_of(details.begin(), details.end(),
                           [](const std::string& line) { return line.starts_with("Error extracting "); });
    }
};

// Sorts one window message into the lists. It returns void because ASSERT_NE needs that, and a
// failed assertion leaves only this function, not the calling test.
void Record(Reports& reports, const Message& message)
{
    // A pause is let through before the payload check, since it is a signal to the user and not a
    // text report for the set.
    if (message.id == MessageId::Pause)
        return;
    // get_if gives null when the payload holds another type, so a wrong message becomes a test
    // failure here instead of an exception from std::get.
    const auto* report = std::get_if<KeyTextReport>(&message.payload);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->key, kKey);
    // Messages with any other id still have their payload and key checked above, but their text is
    // not kept.
    if (message.id == MessageId::ParStatus)
        reports.statuses.push_back(report->text);
    else if (message.id == MessageId::ParProgress)
        reports.progress.push_back(report->text);
    else if (message.id == MessageId::ParAddDetails)
        reports.details.push_back(report->text);
}

// Stands in for the password dialog: it hands back a prepared answer at once and remembers what it
// was asked, so nothing waits for a person.
struct CountingPrompts : UserPrompts {
    std::atomic<int> passwordRequests{0};
    std::string lastPrompt;
    int lastMaxLength = 0;
    // Left unset this acts as a cancelled prompt; an empty string would be an answer given but
    // left blank.
    std::optional<std::string> answer;
    void MessageBox(const std::string&, const std::string&) override {}
    std::optional<std::string> Password(const std::string& prompt, int maxLength) override
    {
        ++passwordRequests;
        lastPrompt = prompt;
        lastMaxLength = maxLength;
        return answer;
    }
};

// Gives each test its own work directory, message queue and prompts. Archives lie directly in the
// work directory and outputs go to out/ below it, so a test can clear the outputs and keep the
// archive.
class RarExtractTest : public ::testing::Test {
protected:
    // The replaced write and close functions and the pause flag belong to the whole process.
    // Resetting them here also covers a test that an ASSERT ended early; otherwise the next test
    // would inherit failing writes or a standing pause.
    void TearDown() override
    {
        DiskFile::SetWriteFunctionForTesting({});
        DiskFile::SetCloseFunctionForTesting({});
        PausedFlag() = false;
    }

    // Empties the queue, so a second call returns only what was reported since the first. Tests
    // that loop over cases call it once per case to keep their reports apart.
    Reports Take()
    {
        Reports reports;
        while (auto message = m_window.TryTake())
            Record(reports, *message);
        return reports;
    }

    // Copies corpus files into the work directory (the corpus may be read-only); `as` renames.
    std::vector<std::string> CopyCase(const std::vector<std::string>& names, const std::vector<std::string>& as = {})
    {
        std::vector<std::string> copies;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Names without a partner in `as` keep their own file name, and a corpus subfolder is
            // dropped: encrypted/x.rar becomes x.rar in the work directory. Volumes of one set
            // therefore end up side by side, where the next one is looked for.
            const std::string to = m_work.File(i < as.size() ? as[i] : fs::path(names[i]).filename().string());
            fs::copy_file(CorpusDir() + "/" + names[i], to, fs::copy_options::overwrite_existing);
            // copy_file carries the source's permissions along, so a copy from a read-only corpus
            // would be read-only as well and could not be overwritten by a later case.
            fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
            copies.push_back(to);
        }
        return copies;
    }

    // Writes the archive beside out/, not in it, and returns its full path, which is also the one
    // volume expected back from ExtractArchive(). A second call with the same name replaces the
    // archive.
    std::string WriteArchive(const std::string& name, const std::vector<RarEntry>& entries)
    {
        WriteFile(m_work.File(name), Rar5Stored(entries));
        return m_work.File(name);
    }

    // Only builds the path. The directory is not made here, so most tests also cover an extraction
    // directory that does not exist yet.
    std::string Out(const std::string& relative = "") const
    {
        return m_work.File("out") + (relative.empty() ? "" : "/" + relative);
    }

    // Every file below the work directory, relative to it.
    std::vector<std::string> Tree() const
    {
        // Directories get a trailing slash so that an expected list can tell them from files.
        std::vector<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator(m_work.Path()))
            paths.push_back(fs::relative(entry.path(), m_work.Path()).string() + (entry.is_directory() ? "/" : ""));
        // The iteration order of a directory is unspecified; without sorting, a comparison with a
        // fixed list would depend on the file system.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    TempDir m_work;
    MessageQueue m_window;
    CountingPrompts m_prompts;
    // Must stay the last member: it is built from references to the window and the prompts, so
    // they have to exist before it and outlive it.
    InstalledUi m_installed{m_window, m_prompts};
};

// ---- volume naming ----

TEST(SafeArchivedPath, NeverLeavesTheExtractionDirectory)
{
    // Empty, "." and ".." parts are dropped, not resolved: in "a/../../b.txt" the ".." does not
    // take back the "a", which gives "a/b.txt". A name made up of such parts alone becomes empty.
    // "..." is an ordinary name, and a backslash does not separate parts.
    const struct {
        const char* archived;
        const char* safe;
    } cases[] = {
        {"movie.avi", "movie.avi"},
        {"docs/readme.txt", "docs/readme.txt"},
        {"/etc/passwd", "etc/passwd"},
        {"//server/x", "server/x"},
        {"../../evil.txt", "evil.txt"},
        {"a/../../b.txt", "a/b.txt"},
        {"./a/./b/", "a/b"},
        {"..", ""},
        {"", ""},
        {"a\\..\\b", "a\\..\\b"}, // one legal name here, not a path
        {"...", "..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafeArchivedPath(c.archived), c.safe) << c.archived;
    }
}

// ---- extraction of archives written here ----

TEST_F(RarExtractTest, ReportsEachFileAndReturnsTheVolume)
{
    // The second entry is empty on purpose: a file without data must still be created, counted and
    // reported like the first.
    const std::string one = Pattern(1000, 1);
    const std::string archive = WriteArchive("x.rar", {{"one.bin", one}, {"empty.txt", ""}});
    const auto volumes = ExtractArchive(kKey, archive, Out());

    EXPECT_EQ(volumes, std::vector<std::string>{archive});
    EXPECT_EQ(ReadFile(Out("one.bin")), one);
    EXPECT_TRUE(Exists(Out("empty.txt")));
    EXPECT_EQ(ReadFile(Out("empty.txt")), "");
    const Reports reports = Take();
    // The total is known before the first file is written, and the counter starts at 1.
    EXPECT_EQ(reports.statuses, (std::vector<std::string>{"Extracting (1/2)", "Extracting (2/2)"}));
    // Each file runs from 0 to 100 on its own, and the empty one does too although there is no
    // data to measure.
    EXPECT_EQ(reports.progress, (std::vector<std::string>{"0", "100", "0", "100"}));
    EXPECT_TRUE(reports.HasDetail(Padded("Extracting  ", Out("one.bin"))));
    EXPECT_TRUE(reports.HasDetail(Padded("Extracting  ", Out("empty.txt"))));
    EXPECT_FALSE(reports.HasErrorLine());
    EXPECT_EQ(CountArchiveFiles(archive), 2);
}

// Each case starts from a cleared out/ with the listed files in place, extracts, and then checks
// three things: the new data under the expected names, the reported destinations, and the old
// files unchanged.
TEST_F(RarExtractTest, DestinationNamesAreUniqueOnEveryPath)
{
    struct Case {
        const char* name;
        std::vector<std::string> existing; // below out/
        std::vector<std::string> archived; // every entry gets the data "new " + its index
        std::vector<std::string> written;  // below out/, one per entry
    };
    // The number goes before the extension, and the first free one is taken. When a file holds the
    // name of a needed directory, that part of the path is renumbered, giving "docs
    // (1)/notes.txt". Only the full path counts: notes.txt at the top does not disturb
    // docs/notes.txt.
    const Case cases[] = {
        {"free", {}, {"movie.avi"}, {"movie.avi"}},
        {"taken", {"movie.avi"}, {"movie.avi"}, {"movie (1).avi"}},
        {"taken twice", {"movie.avi", "movie (1).avi"}, {"movie.avi"}, {"movie (2).avi"}},
        {"taken below", {"docs/notes.txt"}, {"docs/notes.txt"}, {"docs/notes (1).txt"}},
        {"bare name taken elsewhere", {"notes.txt"}, {"docs/notes.txt"}, {"docs/notes.txt"}},
        {"directory name held by a file", {"docs"}, {"docs/notes.txt"}, {"docs (1)/notes.txt"}},
        {"same name twice in the archive", {}, {"a.txt", "a.txt"}, {"a.txt", "a (1).txt"}},
        {"same name twice below", {"d/a.txt"}, {"d/a.txt", "d/a.txt"}, {"d/a (1).txt", "d/a (2).txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Out());
        for (const auto& path : c.existing) {
            fs::create_directories(fs::path(Out(path)).parent_path());
            // The old content names its own path and differs from the archived "new 0", "new 1".
            // The difference matters, because a file with identical bytes would be accepted as the
            // output and no new name would be chosen.
            WriteFile(Out(path), "old " + path);
        }
        std::vector<RarEntry> entries;
        // The index makes the data of two entries with the same name differ, so the second one has
        // to take a new name and both can be told apart afterwards.
        for (std::size_t i = 0; i < c.archived.size(); ++i)
            entries.push_back({c.archived[i], "new " + std::to_string(i)});
        const std::string archive = WriteArchive("names.rar", entries);
        EXPECT_EQ(ExtractArchive(kKey, archive, Out()), std::vector<std::string>{archive});
        const Reports reports = Take();
        for (std::size_t i = 0; i < c.written.size(); ++i) {
            EXPECT_EQ(ReadFile(Out(c.written[i])), "new " + std::to_string(i)) << c.written[i];
            EXPECT_TRUE(reports.HasDetail(Padded("Extracting  ", Out(c.written[i])))) << c.written[i];
        }
        // Renumbering must never cost a file that was there before.
        for (const auto& path : c.existing)
            EXPECT_EQ(ReadFile(Out(path)), "old " + path) << path;
    }
}

// A link below the extraction directory, whoever made it, is never written through: the entry
// takes a new name beside it and the link's target stays as it was.
TEST_F(RarExtractTest, LinksBelowTheExtractionDirectoryAreNeverFollowed)
{
    struct Case {
        const char* name;
        std::string link;   // below out/, pointing at outside/ (a directory) or outside/file
        bool toDirectory;
        RarEntry entry;
        std::string written; // below out/; empty for a directory entry
    };
    // The link is met at each place a path can hold one: first directory, deeper directory, the
    // directory entry itself, and the file's own name. In every case the renumbering happens at
    // the link, as in "a/b (1)/c/notes.txt", and the rest of the path stays.
    const Case cases[] = {
        {"intermediate directory", "docs", true, {"docs/notes.txt", "new"}, "docs (1)/notes.txt"},
        {"deeper directory", "a/b", true, {"a/b/c/notes.txt", "new"}, "a/b (1)/c/notes.txt"},
        {"directory entry", "docs", true, {"docs", "", true}, ""},
        {"the file's own name", "notes.txt", false, {"notes.txt", "new"}, "notes (1).txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Out());
        // The link's target is rebuilt for every case, so a file written through the link in one
        // case cannot be blamed on the next.
        fs::remove_all(m_work.File("outside"));
        fs::create_directories(m_work.File("outside"));
        WriteFile(m_work.File("outside/file"), "theirs");
        // Only the parent is made; the link itself takes the last name. For "a/b" this creates
        // out/a.
        fs::create_directories(fs::path(Out(c.link)).parent_path());
        fs::create_symlink(m_work.File(c.toDirectory ? "outside" : "outside/file"), Out(c.link));

        const std::string archive = WriteArchive("links.rar", {c.entry});
        EXPECT_EQ(ExtractArchive(kKey, archive, Out()), std::vector<std::string>{archive});
        Take();
        if (!c.written.empty()) {
            EXPECT_EQ(ReadFile(Out(c.written)), "new");
        } else {
            // symlink_status looks at the entry itself. Plain is_directory would also accept a
            // link to a directory, which is just what must not be found here.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(Out("docs (1)"))));
        }
        EXPECT_TRUE(fs::is_symlink(Out(c.link)));
        std::vector<std::string> outside;
        for (const auto& entry : fs::directory_iterator(m_work.File("outside")))
            outside.push_back(entry.path().filename().string());
        // The full listing is compared, so a new file of whatever name written through the link is
        // noticed, not just a change to the one that was there.
        EXPECT_EQ(outside, std::vector<std::string>{"file"});
        EXPECT_EQ(ReadFile(m_work.File("outside/file")), "theirs");
    }
}

// Below the monitor directory the extraction directory itself is reached without following a
// link: a set's folder that is a link to a folder elsewhere gets nothing there.
TEST_F(RarExtractTest, AnExtractionDirectoryBelowTheMonitorDirectoryIsReachedWithoutLinks)
{
    // The last argument of ExtractArchive() is the root below which no link may be followed. In
    // the test above the links lay inside the extraction directory; here the extraction directory
    // is itself a link or lies behind one.
    fs::create_directories(m_work.File("outside"));
    WriteFile(m_work.File("outside/file"), "theirs");
    fs::create_directories(m_work.File("mon/real"));
    fs::create_symlink(m_work.File("outside"), m_work.File("mon/set"));
    const std::string archive = WriteArchive("x.rar", {{"one.bin", "one"}});
    // The second path has the link in the middle. Creating the missing "sub" would already write
    // into the outside folder, so this must fail before a directory is made.
    for (const char* dir : {"mon/set", "mon/set/sub"}) {
        SCOPED_TRACE(dir);
        EXPECT_TRUE(ExtractArchive(kKey, archive, m_work.File(dir), nullptr, m_work.File("mon")).empty());
        std::vector<std::string> outside;
        for (const auto& entry : fs::directory_iterator(m_work.File("outside")))
            outside.push_back(entry.path().filename().string());
        EXPECT_EQ(outside, std::vector<std::string>{"file"});
    }
    Take();
    // The same archive and the same root with a real directory succeed, which shows that the link
    // caused the failures above and not the extra argument.
    EXPECT_EQ(ExtractArchive(kKey, archive, m_work.File("mon/real"), nullptr, m_work.File("mon")),
              std::vector<std::string>{archive});
    EXPECT_EQ(ReadFile(m_work.File("mon/real/one.bin")), "one");
}

TEST_F(RarExtractTest, HostileNamesStayInsideTheExtractionDirectory)
{
    // Covers leading "..", an absolute path, ".." behind a real directory, and "." parts. None of
    // them makes the extraction fail: each entry is written under its cleaned name.
    const std::string archive = WriteArchive("evil.rar", {{"../evil1.txt", "1"},
                                                          {"../../evil2.txt", "2"},
                                                          {m_work.File("abs/evil3.txt"), "3"},
                                                          {"a/../../evil4.txt", "4"},
                                                          {"./b/./c.txt", "5"}});
    EXPECT_EQ(ExtractArchive(kKey, archive, Out()), std::vector<std::string>{archive});
    EXPECT_EQ(ReadFile(Out("evil1.txt")), "1");
    EXPECT_EQ(ReadFile(Out("evil2.txt")), "2");
    // The work directory differs from run to run, so the expected place of the absolute name is
    // computed, not spelled out. SafeArchivedPath has its own test with fixed results.
    EXPECT_EQ(ReadFile(Out(SafeArchivedPath(m_work.File("abs/evil3.txt")))), "3");
    EXPECT_EQ(ReadFile(Out("a/evil4.txt")), "4");
    EXPECT_EQ(ReadFile(Out("b/c.txt")), "5");
    // Besides the archive, everything in the work directory must lie below out/. This catches
    // "../evil1.txt", which would land next to the archive.
    for (const auto& path : Tree()) {
        EXPECT_TRUE(path == "evil.rar" || path.starts_with("out/")) << path;
    }
    // Tree() sees nothing above the work directory, so a climb beyond it needs a look of its own.
    EXPECT_FALSE(Exists(fs::path(m_work.Path()).parent_path().parent_path() / "evil2.txt"));
}

TEST_F(RarExtractTest, ArchivedDirectoriesAreCreated)
{
    // "sub/deeper" has no entry and must be made for the file inside it, while "emptydir" exists
    // only through its entry.
    const std::string archive = WriteArchive(
        "dirs.rar", {{"emptydir", "", true}, {"sub", "", true}, {"sub/deeper/f.txt", "f"}, {"sub/inner", "", true}});
    EXPECT_EQ(ExtractArchive(kKey, archive, Out()), std::vector<std::string>{archive});
    EXPECT_TRUE(fs::is_directory(Out("emptydir")));
    EXPECT_TRUE(fs::is_directory(Out("sub/inner")));
    EXPECT_EQ(ReadFile(Out("sub/deeper/f.txt")), "f");
    const Reports reports = Take();
    ASSERT_FALSE(reports.statuses.empty());
    // Directory entries count like files, both in the running number and in the total. The
    // directory made without an entry does not: there are four entries, so the end is 4/4.
    EXPECT_EQ(reports.statuses.back(), "Extracting (4/4)");
}

// An archive with no entries is a success: its volume is returned and its count is 0, as against
// -1 for a file that cannot be read as an archive. Since nothing is extracted no status is sent,
// and the one detail line is all the user sees.
TEST_F(RarExtractTest, ArchiveWithoutFilesIsDoneWithALine)
{
    const std::string archive = WriteArchive("empty.rar", {});
    EXPECT_EQ(ExtractArchive(kKey, archive, Out()), std::vector<std::string>{archive});
    EXPECT_EQ(CountArchiveFiles(archive), 0);
    const Reports reports = Take();
    EXPECT_TRUE(reports.statuses.empty());
    EXPECT_FALSE(reports.HasErrorLine());
    EXPECT_EQ(reports.details, std::vector<std::string>{"The archive holds no files"});
}

// One file is not an archive and the other does not exist. Both give -1 and an empty volume list
// without a detail line, unlike an archive that opens and then fails.
TEST_F(RarExtractTest, UnreadableArchivesFailSilently)
{
    WriteFile(m_work.File("text.rar"), "not an archive at all");
    for (const std::string& archive : {m_work.File("text.rar"), m_work.File("missing.rar")}) {
        // The list starts with a leftover name, to prove that the call clears what the caller
        // passed in.
        std::vector<std::string> consumed{"stale"};
        EXPECT_EQ(ExtractFiles(kKey, consumed, archive, Out()), -1);
        // Whether the first volume was already noted before the failure is left open; what matters
        // is that the stale name is gone and no other has appeared.
        EXPECT_TRUE(consumed.empty() || consumed == std::vector<std::string>{archive});
        EXPECT_TRUE(ExtractArchive(kKey, archive, Out()).empty());
        EXPECT_EQ(CountArchiveFiles(archive), -1);
    }
    EXPECT_TRUE(Take().details.empty());
}

TEST_F(RarExtractTest, UnwritableDestinationFailsThatFile)
{
    const std::string archive = WriteArchive("x.rar", {{"a.txt", "a"}, {"b/c.txt", "c"}});
    fs::create_directories(Out());
    // A file where the archive wants a directory is no obstacle; a refused write is.
    WriteFile(Out("b"), "a file where the archive wants a directory");
    // The data picks the file to refuse: b/c.txt holds the single byte 'c' and a.txt holds 'a', so
    // just one of the two writes fails. EACCES is used because a full disk would pause instead of
    // failing.
    DiskFile::SetWriteFunctionForTesting([](int fd, const void* buffer, std::size_t count, off_t offset) -> ssize_t {
        if (count == 1 && *static_cast<const char*>(buffer) == 'c') {
            errno = EACCES;
            return -1;
        }
        return ::pwrite(fd, buffer, count, offset);
    });
    std::vector<std::string> consumed;
    EXPECT_EQ(ExtractFiles(kKey, consumed, archive, Out()), -1);
    EXPECT_EQ(ReadFile(Out("a.txt")), "a"); // extracted before the failure, and kept
    const Reports reports = Take();
    // The line names the path actually used below out/, including the renumbered directory, not
    // the name stored in the archive.
    EXPECT_EQ(reports.details.back(), "Error extracting b (1)/c.txt");
    // The file was created before its write was refused, so its absence shows that the failed
    // output was cleaned up.
    EXPECT_FALSE(Exists(Out("b (1)/c.txt")));
    EXPECT_EQ(ReadFile(Out("b")), "a file where the archive wants a directory");
    // ExtractFiles() kept a.txt and still failed as a whole; through ExtractArchive() the same
    // failure must yield no volumes, so the caller has nothing to delete.
    EXPECT_TRUE(ExtractArchive(kKey, archive, Out()).empty());
}

TEST_F(RarExtractTest, DamagedOrTruncatedArchivesNeverCountAsExtracted)
{
    const std::string good = Rar5Stored({{"a.bin", Pattern(3000, 2)}, {"b.bin", Pattern(5000, 3)}});
    // Length in bytes of the closing block the writer puts after the last file. Cutting exactly
    // this much leaves both files complete, and the archive must still be refused.
    constexpr std::size_t kEndBlock = 8;
    // Every cut that loses a header or a byte of data fails.
    for (const std::size_t size : {std::size_t{0}, std::size_t{8}, std::size_t{20}, std::size_t{40}, good.size() / 2,
                                   good.find("b.bin") - 10, good.find("b.bin") - 23 /* between the two files */,
                                   good.size() - kEndBlock - 1, good.size() - 1}) {
        SCOPED_TRACE(size);
        WriteFile(m_work.File("cut.rar"), good.substr(0, size));
        EXPECT_TRUE(ExtractArchive(kKey, m_work.File("cut.rar"), Out()).empty());
    }
    // A RAR 5.0 archive always ends with an end block: a cut exactly between two files is a cut too.
    WriteFile(m_work.File("cut.rar"), good.substr(0, good.size() - kEndBlock));
    EXPECT_TRUE(ExtractArchive(kKey, m_work.File("cut.rar"), Out()).empty());

    // Every header byte is covered by a header CRC. (Stored RAR 5.0 data is not checked by
    // libarchive 3.6, so damage there is the verification engine's to find.)
    const std::string small = Rar5Stored({{"a.txt", "A"}, {"dir", "", true}, {"b.txt", ""}});
    // The name is the last thing in the file's header here, so its five bytes are followed at once
    // by the one data byte, "A". That position is left out of the loop below.
    const std::size_t data = small.find("a.txt") + 5;
    for (std::size_t at = 0; at < small.size(); ++at) {
        if (at == data)
            continue;
        SCOPED_TRACE(at);
        std::string bad = small;
        // XOR with a value other than zero always changes the byte, so no round tests an undamaged
        // archive by chance.
        bad[at] = static_cast<char>(bad[at] ^ 0x21);
        WriteFile(m_work.File("bad.rar"), bad);
        EXPECT_TRUE(ExtractArchive(kKey, m_work.File("bad.rar"), Out()).empty());
    }
    Take();
}

// The write that meets a full disk waits for the user and is then repeated: no byte lost or doubled.
TEST_F(RarExtractTest, FullDiskPausesAndTheWriteCompletes)
{
    // 700 KiB is meant to need several writes, so that calls 2 to 4, where the disk misbehaves,
    // are reached in the middle of the file.
    const std::string data = Pattern(700 * 1024, 4);
    const std::string archive = WriteArchive("big.rar", {{"big.bin", data}});

    std::atomic<int> calls{0};
    DiskFile::SetWriteFunctionForTesting([&](int fd, const void* buffer, std::size_t count, off_t offset) -> ssize_t {
        const int call = ++calls;
        // The second write fails twice, once for a full disk and once for an exhausted quota. Both
        // must pause, so the user has to continue two times before the write goes through.
        if (call == 2 || call == 3) {
            errno = call == 2 ? ENOSPC : EDQUOT;
            return -1;
        }
        if (call == 4) // a partial write once the disk has room again
            return ::pwrite(fd, buffer, std::min<std::size_t>(count, 1000), offset);
        // Every write carries its own offset. After the partial write of call 4 the caller has to
        // go on 1000 bytes further; starting over or skipping ahead would show in the comparison
        // with the original data.
        return ::pwrite(fd, buffer, count, offset);
    });

    // Plays the user: every pause is answered by continuing.
    std::atomic<bool> stop{false};
    std::atomic<int> pauses{0};
    Reports reports;
    // The extraction blocks the test's own thread while it is paused, so someone else has to
    // answer. This thread takes the messages as they come and records them too, since a message
    // taken from the queue is gone.
    std::thread user([&] {
        while (!stop) {
            // The short timeout lets the loop look at `stop` again when no message comes; an
            // endless wait would hang the join.
            auto message = m_window.WaitTake(std::chrono::milliseconds(20));
            if (!message)
                continue;
            if (message->id == MessageId::Pause) {
                ++pauses;
                // Clearing the flag is the user's "continue": the waiting write is then tried
                // again.
                PausedFlag() = false;
            }
            Record(reports, *message);
        }
    });
    const auto volumes = ExtractArchive(kKey, archive, Out());
    stop = true;
    // `reports` has no lock. It belongs to the other thread until the join, and only then does
    // this thread add the messages left in the queue.
    user.join();
    while (auto message = m_window.TryTake())
        Record(reports, *message);

    EXPECT_EQ(volumes, std::vector<std::string>{archive});
    // One pause for each refused write. The partial write is a success and must not pause.
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(ReadFile(Out("big.bin")), data);
    EXPECT_FALSE(reports.HasErrorLine());
}

// Every name in out/ with the temporary pattern.
std::vector<std::string> PartialsIn(const std::string& dir)
{
    // A missing directory gives an empty list, because the iterator would throw on it. That
    // happens when nothing has been extracted yet.
    std::vector<std::string> names;
    if (!fs::is_directory(dir))
        return names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().filename().string().ends_with(".quillet-part"))
            names.push_back(entry.path().string());
    return names;
}

// An output has its final name only once it is complete; a failed one leaves nothing at all.
TEST_F(RarExtractTest, OutputsAppearWholeOrNotAtAll)
{
    const std::string data = Pattern(700 * 1024, 5);
    struct Case {
        const char* name;
        // Writes are counted from 1, so 0 matches none of them. With 2 the first write succeeds,
        // and a partly filled temporary file has to be removed.
        int failingWrite; // 0: none
        bool badCrc;
    };
    for (const Case& c : {Case{"complete", 0, false}, Case{"write refused", 2, false}, Case{"bad CRC", 0, true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Out());
        const std::string archive = WriteArchive("big.rar", {{"big.bin", data, false, c.badCrc}});
        int writes = 0;
        bool finalSeenEarly = false;
        std::size_t partialsSeen = 0;
        DiskFile::SetWriteFunctionForTesting([&](int fd, const void* buffer, std::size_t count, off_t offset) -> ssize_t {
            // Looks at the directory before each write: while data is still coming in, the final
            // name must not exist.
            finalSeenEarly = finalSeenEarly || Exists(Out("big.bin"));
            partialsSeen = std::max(partialsSeen, PartialsIn(Out()).size());
            if (++writes == c.failingWrite) {
                errno = EIO;
                return -1;
            }
            return ::pwrite(fd, buffer, count, offset);
        });
        const auto volumes = ExtractArchive(kKey, archive, Out());
        // The real write function is put back before the checks, since the lambda refers to
        // variables of this round.
        DiskFile::SetWriteFunctionForTesting({});
        Take();
        EXPECT_FALSE(finalSeenEarly);
        // Exactly one temporary file was in use, and it was seen. A count of 0 would mean that the
        // pattern no longer fits and that the emptiness check after it proves nothing.
        EXPECT_EQ(partialsSeen, 1u);
        EXPECT_TRUE(PartialsIn(Out()).empty());
        // The bad CRC is noticed after all the data has been written, so this case shows that the
        // file gets its final name only after the check.
        if (c.failingWrite == 0 && !c.badCrc) {
            EXPECT_EQ(volumes, std::vector<std::string>{archive});
            EXPECT_EQ(ReadFile(Out("big.bin")), data);
        } else {
            EXPECT_TRUE(volumes.empty());
            EXPECT_FALSE(Exists(Out("big.bin")));
        }
    }
}

// A close that fails after every write was accepted is a failed file: nothing under its name, and
// no volume counts as consumed.
TEST_F(RarExtractTest, AFailedCloseFailsTheFile)
{
    const std::string archive = WriteArchive("x.rar", {{"a.bin", Pattern(5000, 9)}});
    // The descriptor is really closed first, so the test leaks none; only the result is changed to
    // a failure, as a file system that reports write errors late would do.
    DiskFile::SetCloseFunctionForTesting([](int fd) {
        ::close(fd);
        errno = EIO;
        return -1;
    });
    const auto volumes = ExtractArchive(kKey, archive, Out());
    DiskFile::SetCloseFunctionForTesting({});
    const Reports reports = Take();
    EXPECT_TRUE(volumes.empty());
    EXPECT_FALSE(Exists(Out("a.bin")));
    EXPECT_TRUE(PartialsIn(Out()).empty());
    // The message names the temporary file, since the close comes before the rename: a.bin is
    // written as .a.bin.quillet-part in the same directory.
    EXPECT_TRUE(reports.HasDetail("Could not close \"" + Out(".a.bin.quillet-part") + "\": " + ErrorText(EIO)));
    EXPECT_EQ(reports.details.back(), "Error extracting a.bin");
}

// When the volumes will be deleted for good, the data and then the directory entry are flushed
// before the output counts; a flush that fails fails the file.
TEST_F(RarExtractTest, OutputsAreFlushedWhenTheVolumesGoForGood)
{
    // These settings belong to the whole application, so the old values are kept and put back at
    // the end for the tests that follow.
    SettingsStore& settings = TheApp().Settings();
    const bool oldDelete = settings.DeleteWhenDone();
    const bool oldTrash = settings.UseRecycleBin();
    const std::string archive = WriteArchive("x.rar", {{"sub/a.bin", Pattern(5000, 6)}});
    struct Case {
        bool deleteWhenDone, useTrash, failDataFlush;
        std::vector<std::string> flushed; // what was flushed, in order, below out/ ("." for out/)
    };
    const std::string partial = "sub/.a.bin.quillet-part";
    // Flushing is expected only for deletion without the trash, where the volumes could not be
    // brought back. The order is parent of out/, out/, the file's data, then sub/ for the rename.
    // When the data flush fails the rename never happens, so the list ends there.
    const Case cases[] = {
        {true, false, false, {"..", ".", partial, "sub/"}},
        {true, true, false, {}},
        {false, false, false, {}},
        {true, false, true, {"..", ".", partial}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.deleteWhenDone) + std::to_string(c.useTrash) + std::to_string(c.failDataFlush));
        // Starting without out/ is part of the expectation: because out/ and sub/ are newly made,
        // the directories that hold their entries have to be flushed as well.
        fs::remove_all(Out());
        settings.SetDeleteWhenDone(c.deleteWhenDone);
        settings.SetUseRecycleBin(c.useTrash);
        std::vector<std::string> flushed;
        bool finalBeforeDataFlush = false;
        // The observer is told each path to be flushed and returns 0 or an errno value that makes
        // the flush fail. Paths are shortened to their part below out/, and out/ itself, which
        // leaves nothing, is written as ".".
        SetSyncObserverForTesting([&](const std::string& path) {
            std::string below = path.starts_with(Out() + "/") ? path.substr(Out().size() + 1) : path;
            if (path == Out() + "/..")
                below = "..";
            else if (below.empty() || below == Out() + "/")
                below = ".";
            flushed.push_back(below);
            if (below == partial) {
                // The final name must not exist yet when the data is flushed. Renaming first could
                // leave a file with its final name but without its data after a power cut.
                finalBeforeDataFlush = Exists(Out("sub/a.bin"));
                return c.failDataFlush ? EIO : 0;
            }
            return 0;
        });
        const auto volumes = ExtractArchive(kKey, archive, Out());
        SetSyncObserverForTesting({});
        const Reports reports = Take();
        EXPECT_EQ(flushed, c.flushed);
        EXPECT_FALSE(finalBeforeDataFlush);
        EXPECT_EQ(volumes.empty(), c.failDataFlush);
        // A failed flush counts like a failed write: no final file and, as checked above, no
        // volumes for the caller to delete.
        EXPECT_EQ(Exists(Out("sub/a.bin")), !c.failDataFlush);
        if (c.failDataFlush) {
            EXPECT_TRUE(reports.HasDetail("Could not flush \"" + Out(partial) + "\": " + ErrorText(EIO)));
            EXPECT_TRUE(PartialsIn(Out()).empty());
        }
    }
    settings.SetDeleteWhenDone(oldDelete);
    settings.SetUseRecycleBin(oldTrash);
}

// A name near the system's limit still has room for its temporary name.
TEST_F(RarExtractTest, ANameAtTheLengthLimitIsExtracted)
{
    // The usual temporary name adds a dot in front and 13 bytes behind, which would make 269 bytes
    // where a file name may have 255. The extraction succeeds only if the temporary name is kept
    // shorter.
    const std::string name = std::string(251, 'n') + ".bin"; // 255 bytes
    const std::string archive = WriteArchive("long.rar", {{name, "long"}});
    EXPECT_EQ(ExtractArchive(kKey, archive, Out()), std::vector<std::string>{archive});
    EXPECT_EQ(ReadFile(Out(name)), "long");
    EXPECT_TRUE(PartialsIn(Out()).empty());
    EXPECT_FALSE(Take().HasErrorLine());
}

// The same bytes already under the entry's name are that entry's output: extracting an archive
// again, after an interrupted run for instance, doubles nothing.
TEST_F(RarExtractTest, AnIdenticalFileIsTakenAsTheOutput)
{
    // a.bin is in the archive twice with the same bytes, so the rule is met within a single run
    // and again between two runs.
    const std::string archive =
        WriteArchive("x.rar", {{"a.bin", Pattern(3000, 7)}, {"d/b.bin", Pattern(4000, 8)}, {"a.bin", Pattern(3000, 7)}});
    EXPECT_EQ(ExtractArchive(kKey, archive, Out()), std::vector<std::string>{archive});
    EXPECT_EQ(ExtractArchive(kKey, archive, Out()), std::vector<std::string>{archive});
    const Reports reports = Take();
    // One line comes from the repeated entry in the first run and two from the second run, which
    // makes 3. d/b.bin is met again just once.
    EXPECT_EQ(reports.CountDetail("Already present: " + Out("a.bin")), 3);
    EXPECT_EQ(reports.CountDetail("Already present: " + Out("d/b.bin")), 1);
    // The complete tree is compared, so a numbered copy such as "a (1).bin" or a leftover
    // temporary file would be seen.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"out/", "out/a.bin", "out/d/", "out/d/b.bin", "x.rar"}));
    EXPECT_EQ(ReadFile(Out("a.bin")), Pattern(3000, 7));
}

TEST_F(RarExtractTest, PasswordIsAskedWithTheDesignedPrompt)
{
    m_prompts.answer = "secret";
    EXPECT_EQ(AskArchivePassword("movie.mkv"), "secret");
    EXPECT_EQ(m_prompts.lastPrompt, "Enter password (will not be echoed) for movie.mkv");
    EXPECT_EQ(m_prompts.lastMaxLength, 127);
    m_prompts.answer.reset();
    // A cancelled prompt comes back as an empty string, so callers of AskArchivePassword() cannot
    // tell it from an empty answer.
    EXPECT_EQ(AskArchivePassword("movie.mkv"), "");
}

// ---- the shared corpus of archives made by the reference archiver ----

struct Expected {
    // A trailing slash marks a directory: its existence is checked and the digest beside it is
    // left empty and unused.
    std::string path;
    std::string md5;
};

const std::string kHtmlMd5 = "78943e839b05c89a973845de122285a2";
const std::string kTestTxtMd5 = "f03f566a28784ddb31d216e6a5056e83";

// Builds the volume names from 1 to count, padded with zeros to width: count 10 and width 2 give
// part01.rar to part10.rar for a stem ending in "part", and width 1 pads nothing.
std::vector<std::string> Parts(const std::string& stem, int count, int width)
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        std::string number = std::to_string(i);
        // The difference is taken as int and held at 0 or more. For a number longer than the
        // width, such as 10 at width 1, it would be -1, and as a size_t that would ask for an
        // enormous run of zeros.
        number.insert(0, static_cast<std::size_t>(std::max(0, width - static_cast<int>(number.size()))), '0');
        names.push_back(stem + number + ".rar");
    }
    return names;
}

TEST_F(RarExtractTest, CorpusArchivesExtractWithTheirVolumes)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    struct Case {
        const char* id;
        std::vector<std::string> files;
        // Pairs up with `files` by position; left empty, the copies keep their corpus names.
        std::vector<std::string> renamed; // old-style names for the same volumes
        std::vector<Expected> expected;
        std::vector<std::string> links; // symbolic links that stay inside: made again
        // Counts every entry of the archive, directories and links included, while `expected` may
        // be a sample: the solid set lists four files out of 9.
        int total;
    };
    const std::string bin = "home/antek/temp/build/unrar5/libarchive/bin/";
    const Case cases[] = {
        {"MV4-1",
         Parts("test_rar_multivolume_single_file.part", 3, 1),
         {},
         {{"LibarchiveAddingTest.html", kHtmlMd5}},
         {},
         1},
        {"MV4-1 old-style names",
         Parts("test_rar_multivolume_single_file.part", 3, 1),
         {"old.rar", "old.r00", "old.r01"},
         {{"LibarchiveAddingTest.html", kHtmlMd5}},
         {},
         1},
        {"MV4-2",
         Parts("test_rar_multivolume_multiple_files.part", 6, 1),
         {},
         {{"LibarchiveAddingTest2.html", kHtmlMd5}, {"LibarchiveAddingTest.html", kHtmlMd5}},
         {},
         2},
        {"MV4-3",
         Parts("test_rar_multivolume_uncompressed_files.part", 10, 2),
         {},
         {{"testdir/LibarchiveAddingTest2.html", kHtmlMd5},
          {"testdir/testsubdir/LibarchiveAddingTest2.html", kHtmlMd5},
          {"LibarchiveAddingTest2.html", kHtmlMd5},
          {"testdir/LibarchiveAddingTest.html", kHtmlMd5},
          {"testdir/testsubdir/LibarchiveAddingTest.html", kHtmlMd5},
          {"LibarchiveAddingTest.html", kHtmlMd5},
          {"testdir/testemptysubdir/", ""},
          {"testemptydir/", ""}},
         {"testsymlink", "testdir/testsymlink5"},
         16},
        {"MV5-1",
         Parts("test_read_format_rar5_multiarchive.part", 8, 2),
         {},
         {{bin + "bsdcat_test", "88cbee45de33dc1471f7632abece1228"},
          {bin + "bsdtar_test", "874aa932ed9fcd7bd5e96911f64c814b"}},
         {},
         2},
        {"MV5-2 solid",
         Parts("test_read_format_rar5_multiarchive_solid.part", 4, 2),
         {},
         {{"cebula.txt", "6c752dc783e3baf373af4079a08a5b9b"},
          {"test.bin", "2e01b70f6711145cfd2e52ed8b844060"},
          {"test6.bin", "c7333a188fb1d2bf893bd5d7d7764879"},
          {"elf-Linux-ARMv7-ls", "de9f91f9cd038989fec8abf25031b42b"}},
         {},
         9},
        {"R4-1 dirs and link",
         {"test_read_format_rar.rar"},
         {},
         {{"test.txt", kTestTxtMd5}, {"testdir/test.txt", kTestTxtMd5}, {"testemptydir/", ""}},
         {"testlink"},
         5},
        {"R4-5 windows names",
         {"test_read_format_rar_windows.rar"},
         {},
         {{"testdir/test.txt", "22bdcca706d19e6d73da148dc2d65c31"}},
         {},
         5},
        {"R4-11 unicode names",
         {"test_read_format_rar_unicode.rar"},
         {},
         {{"表だよ/漢字長いファイル名long-filename-in-漢字.txt", "7a48b3323b0b04bd61a7c10fdcb10120"},
          {"表だよ/新しいフォルダ/新規テキスト ドキュメント.txt", "d41d8cd98f00b204e9800998ecf8427e"},
          {"abcdefghijklmnopqrsテスト.txt", "45226aa24b72ce0ccc4ff73eefe2e26f"}},
         {"表だよ/ファイル"},
         6},
        {"R4-10 self-extractor",
         {"test_read_format_rar_sfx.exe"},
         {},
         {{"testshortcut.lnk", "6d5be1550717cd653aeda9e0773fbe64"}},
         {},
         5},
        {"R5-17 self-extractor",
         {"test_read_format_rar5_sfx.exe"},
         {},
         {{"test.txt.txt", "202cb962ac59075b964b07152d234b70"}},
         {},
         1},
        {"R5-7 directory first",
         {"test_read_format_rar5_win32.rar"},
         {},
         {{"testdir/", ""}, {"test5.bin", "b3e8652a5d66dc60fd78d720e21ec008"}},
         {},
         8},
        {"R5-16 zip inside",
         {"test_read_format_rar5_zip_in_rar.rar"},
         {},
         {{"payload/inner.zip", "e65c2dc70a97288964dd6beedf57a836"},
          {"payload/real_after.txt", "2a373cd2fa5bbf4153318b9f0becf896"}},
         {},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        fs::remove_all(Out());
        const auto copies = CopyCase(c.files, c.renamed);
        EXPECT_EQ(CountArchiveFiles(copies.front()), c.total);
        // The result must be the full list in volume order, first to last, since the caller uses
        // it to decide what may be deleted.
        EXPECT_EQ(ExtractArchive(kKey, copies.front(), Out()), copies);
        for (const Expected& e : c.expected) {
            if (e.path.ends_with('/')) {
                EXPECT_TRUE(fs::is_directory(Out(e.path))) << e.path;
            } else {
                EXPECT_EQ(Md5OfFile(Out(e.path)), e.md5) << e.path;
            }
        }
        for (const auto& path : c.links) {
            EXPECT_TRUE(fs::is_symlink(Out(path))) << path;
        }
        const Reports reports = Take();
        EXPECT_FALSE(reports.HasErrorLine());
        // One status for each entry. This is an ASSERT because the next check reads the last
        // element, which an empty list does not have.
        ASSERT_EQ(reports.statuses.size(), static_cast<std::size_t>(c.total));
        const std::string total = std::to_string(c.total);
        EXPECT_EQ(reports.statuses.back(), "Extracting (" + total + "/" + total + ")");
        for (const auto& copy : copies)
            fs::remove(copy);
    }
}

TEST_F(RarExtractTest, CorpusFourDigitVolumesAreListed)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    // Its first file unpacks to 241 MB, so the set is listed, not extracted.
    const auto copies = CopyCase(Parts("test_read_format_rar_multivolume.part", 4, 4));
    // Listing follows the volume names on disk and unpacks nothing. The four-digit numbers,
    // part0001 to part0004, are the point of this case.
    EXPECT_EQ(RarVolumeList(copies.front()), copies);
    EXPECT_EQ(CountArchiveFiles(copies.front()), 7);
}

TEST_F(RarExtractTest, CorpusDamagedArchivesConsumeNothing)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    struct Case {
        const char* id;
        std::vector<std::string> files;
        std::string errorLine; // empty: any "Error extracting" line
        std::string reason;    // a detail line expected before it, when known
    };
    const Case cases[] = {
        {"BAD-1 data cut short", {"test_read_format_rar_invalid1.rar"}, "Error extracting test", "Bad RAR file data"},
        {"BAD-2 huge end header",
         {"test_read_format_rar_endarc_huge.rar"},
         "Error extracting test_read_format_rar_endarc_huge.rar",
         "Bad RAR file"},
        {"BAD-3 no error text",
         {"test_read_format_rar_symlink_huge.rar"},
         "Error extracting test_read_format_rar_symlink_huge.rar",
         ""},
        {"BAD-4", {"test_read_format_rar5_truncated_huff.rar"}, "", ""},
        {"BAD-5 endless failure", {"test_read_format_rar5_dirdata.rar"}, "", ""},
        {"BAD-6 endless failure", {"test_read_format_rar5_bad_window_sz_in_mltarc_file.rar"}, "", ""},
        {"BAD-7 silent short read",
         {"test_read_format_rar5_bytes_remaining_underflow.rar"},
         "Error extracting poc.txt",
         ""},
        {"MV4-1 last volume missing",
         {"test_rar_multivolume_single_file.part1.rar", "test_rar_multivolume_single_file.part2.rar"},
         "Error extracting LibarchiveAddingTest.html",
         ""},
        {"MV4-2 middle volume missing",
         {"test_rar_multivolume_multiple_files.part1.rar", "test_rar_multivolume_multiple_files.part3.rar"},
         "",
         ""},
        {"MV5-1 first volume alone", {"test_read_format_rar5_multiarchive.part01.rar"}, "", ""},
        {"SPLIT-1 cut with split(1)", {"test_read_splitted_rar_aa"}, "", ""},
        {"ENC-8 undetected encryption", {"test_read_format_rar5_encrypted.rar"}, "Error extracting b.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        fs::remove_all(Out());
        const auto copies = CopyCase(c.files);
        std::vector<std::string> consumed;
        // Both entry points run on the same copies: ExtractFiles() has to report the failure and
        // ExtractArchive() has to hand back no volumes. Their reports are mixed in one Take(), so
        // the checks below ask for presence and not for counts.
        EXPECT_EQ(ExtractFiles(kKey, consumed, copies.front(), Out()), -1);
        EXPECT_TRUE(ExtractArchive(kKey, copies.front(), Out()).empty());
        const Reports reports = Take();
        ASSERT_TRUE(reports.HasErrorLine());
        if (!c.errorLine.empty()) {
            EXPECT_TRUE(reports.HasDetail(c.errorLine));
        }
        if (!c.reason.empty()) {
            EXPECT_TRUE(reports.HasDetail(c.reason));
        }
        // Each copy is compared with its corpus original: a failed set must stay byte for byte as
        // it was, so that it can be repaired and tried again.
        for (std::size_t i = 0; i < copies.size(); ++i) {
            EXPECT_EQ(ReadFile(copies[i]), ReadFile(CorpusDir() + "/" + c.files[i]));
        }
        for (const auto& copy : copies)
            fs::remove(copy);
    }
}

// Cancel in the password prompt: the archive fails at its first encrypted item.
TEST_F(RarExtractTest, CorpusEncryptedArchivesWithoutPasswordFailWithTheReason)
{
    if (!HaveCorpus())
        GTEST_SKIP() << "no RAR corpus at " << CorpusDir();
    struct Case {
        const char* id;
        std::vector<std::string> files;
        std::string errorLine;
        // Files that come before the first encrypted one in the archive: they need no password and
        // stay on disk although the archive as a whole fails.
        std::vector<std::string> extractedBefore;
    };
    std::vector<std::string> parts;
    for (int i = 1; i <= 6; ++i)
        parts.push_back("encrypted/Rar.EncryptedParts.part0" + std::to_string(i) + ".rar");
    const Case cases[] = {
        {"ENC-1 data", {"test_read_format_rar_encryption_data.rar"}, "Error extracting foo.txt", {}},
        {"ENC-2 headers",
         {"test_read_format_rar_encryption_header.rar"},
         "Error extracting test_read_format_rar_encryption_header.rar",
         {}},
        {"ENC-4 second file", {"test_read_format_rar4_encrypted.rar"}, "Error extracting b.txt", {"a.txt"}},
        {"ENC-9 RAR5 headers",
         {"test_read_format_rar5_encrypted_filenames.rar"},
         "Error extracting test_read_format_rar5_encrypted_filenames.rar",
         {}},
        {"E4-1 files only", {"encrypted/Rar.encrypted_filesOnly.rar"}, "", {}},
        {"E5-2 RAR5 headers",
         {"encrypted/Rar5.encrypted_filesAndHeader.rar"},
         "Error extracting Rar5.encrypted_filesAndHeader.rar",
         {}},
        {"EV4-1 volumes", parts, "Error extracting Rar.EncryptedParts.part01.rar", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        fs::remove_all(Out());
        const auto copies = CopyCase(c.files);
        // The fixture's answer is unset, so the prompt returns nothing, as if the user had
        // cancelled.
        EXPECT_TRUE(ExtractArchive(kKey, copies.front(), Out()).empty());
        const Reports reports = Take();
        // The reason is given once for the archive, even when it has several encrypted files or
        // volumes.
        EXPECT_EQ(reports.CountDetail(kRarNoPasswordText), 1);
        if (!c.errorLine.empty()) {
            EXPECT_TRUE(reports.HasDetail(c.errorLine));
        }
        // The error line comes after the reason, so the last thing the user reads is which file or
        // archive failed.
        EXPECT_TRUE(reports.details.back().starts_with("Error extracting "));
        for (const auto& name : c.extractedBefore) {
            EXPECT_TRUE(Exists(Out(name))) << name;
        }
        // Nothing of the set is touched.
        for (std::size_t i = 0; i < copies.size(); ++i) {
            EXPECT_EQ(ReadFile(copies[i]), ReadFile(CorpusDir() + "/" + c.files[i]));
        }
        EXPECT_GE(m_prompts.passwordRequests, 1);
        for (const auto& copy : copies)
            fs::remove(copy);
    }
}

} // namespace
} // namespace quillet::test
