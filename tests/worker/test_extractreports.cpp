// SPDX-License-Identifier: GPL-3.0-or-later
// Extraction of a set through a fake archive reader: what the worker writes, reports and hands back
// as consumed when the reader lists, extracts or fails, with no real archive behind it.
#include "worker/rarextract.h"

#include "app/messages.h"
#include "app/userprompts.h"
#include "support/fakearchivereader.h"
#include "support/installedui.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// Extracts small in-memory archives with ExtractFiles and ExtractArchive and checks the files on
// disk, the detail lines and the returned volumes. Use installs a factory that serves the case's
// archive, the worker's reports land in m_window, and Details empties that queue. Each case
// extracts twice, so the output directory is removed before each run and the queue is emptied
// after each; otherwise files or reports of one run would be counted in the next.
constexpr const char* kKey = "set";

// Declines every password request, so no case can be rescued by a prompt.
struct SilentPrompts : UserPrompts {
    void MessageBox(const std::string&, const std::string&) override {}
    std::optional<std::string> Password(const std::string&, int) override { return std::nullopt; }
};

FakeArchiveEntry File(const std::string& path, const std::string& data, const std::string& extractError = {})
{
    FakeArchiveEntry file;
    file.entry.path = path;
    file.entry.size = data.size();
    file.data = data;
    file.extractError = extractError;
    return file;
}

class ExtractReportsTest : public ::testing::Test {
protected:
    // The factory outlives the fixture, so it is cleared here to keep the fake out of later tests.
    void TearDown() override { SetArchiveReaderFactoryForTesting({}); }

    void Use(const FakeArchive& archive)
    {
        // The archive is captured by value because the factory runs later, inside the extraction.
        // Every call builds a new reader, so both runs of a case start from the same state.
        SetArchiveReaderFactoryForTesting(
            [archive](ArchiveReader::PasswordSource) { return std::make_unique<FakeArchiveReader>(archive); });
    }

    // Takes every waiting message and keeps only the detail texts, in order. The queue is empty
    // afterwards, so a second call returns only what was reported in between.
    std::vector<std::string> Details()
    {
        std::vector<std::string> details;
        while (auto message = m_window.TryTake()) {
            // get_if gives null for another payload type, so a message of a different kind is
            // skipped instead of throwing.
            const auto* report = std::get_if<KeyTextReport>(&message->payload);
            if (message->id == MessageId::ParAddDetails && report)
                details.push_back(report->text);
        }
        return details;
    }

    std::string Out(const std::string& relative) const { return m_work.File("out") + "/" + relative; }

    TempDir m_work;
    MessageQueue m_window;
    SilentPrompts m_prompts;
    // Declared last because it is built from the queue and the prompts: they must exist before it
    // and are destroyed after it.
    InstalledUi m_installed{m_window, m_prompts};
};

TEST_F(ExtractReportsTest, ReportsWhatTheReaderExtractsAndWhereItFails)
{
    const std::string shortOne = "The archive data ended before the end of the file (a volume may be missing)";
    FakeArchiveEntry cut = File("b.bin", "bravo");
    // The header promises 10 bytes while the data holds the 5 of "bravo", so the reader runs dry
    // halfway through the file.
    cut.entry.size = 10;
    const FakeArchiveEntry a = File("a.txt", "alpha");
    const FakeArchiveEntry b = File("dir/b.bin", "bravo data");
    const FakeArchiveEntry bad = File("dir/b.bin", "bravo data", "Data error in the file");
    FakeArchive plain;
    plain.entries = {a, b};
    FakeArchive failing;
    failing.entries = {a, bad};
    FakeArchive shortened;
    shortened.entries = {a, cut};
    FakeArchive passwordless;
    passwordless.entries = {a, b};
    passwordless.openError = "The password is wrong";
    passwordless.openPasswordFailed = true;
    FakeArchive listing;
    listing.entries = {a};
    listing.listError = "The archive ends early: it is damaged or a volume is missing";

    const struct {
        const char* name;
        FakeArchive archive;
        // The number of files when all came out, 2 for the plain archive, and -1 after any
        // failure, even when a.txt was already written.
        int extracted;                      // what ExtractFiles returns
        std::vector<std::string> written;   // outputs that appear, whole
        std::vector<std::string> absent;    // outputs that never appear, not even in part
        std::vector<std::string> details;   // detail lines that must be among the reports
    } cases[] = {
        {"both extract", plain, 2, {"a.txt", "dir/b.bin"}, {}, {}},
        {"the second fails", failing, -1, {"a.txt"}, {"dir/b.bin"},
         {"Data error in the file", "Error extracting dir/b.bin"}},
        {"data shorter than stated", shortened, -1, {"a.txt"}, {"b.bin"}, {shortOne, "Error extracting b.bin"}},
        {"a password problem at the open", passwordless, -1, {}, {"a.txt", "dir/b.bin"},
         {"The password is wrong", "Error extracting set.rar"}},
        {"headers stop after the first", listing, -1, {"a.txt"}, {},
         {listing.listError, "Error extracting set.rar"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_work.File("out"));
        Use(c.archive);
        // The test never creates this file; the path only names the archive to the worker and in
        // the reports.
        const std::string archive = m_work.File("set.rar");
        std::vector<std::string> consumed;
        EXPECT_EQ(ExtractFiles(kKey, consumed, archive, m_work.File("out")), c.extracted);
        // Holds for the failing cases too: ExtractFiles names the opened volume whatever the
        // outcome, so its list alone does not mean that the volume may be deleted.
        EXPECT_EQ(consumed, std::vector<std::string>{archive}) << "the volumes the reader opened";

        // Kept in a variable because reading the reports removes them from the queue.
        const std::vector<std::string> details = Details();
        std::string all;
        for (const std::string& line : details)
            all += line + "\n";
        for (const std::string& line : c.details)
            EXPECT_NE(std::find(details.begin(), details.end(), line), details.end()) << line << " in\n" << all;
        // A failure is reported once, for the file or for the archive, never for both; a success
        // has no such line.
        const long errors = std::count_if(details.begin(), details.end(),
                                          [](const std::string& line) { return line.starts_with("Error extracting "); });
        EXPECT_EQ(errors, c.extracted < 0 ? 1 : 0) << all;

        for (const std::string& name : c.written) {
            const auto entry = std::find_if(c.archive.entries.begin(), c.archive.entries.end(),
                                            [&](const FakeArchiveEntry& e) { return e.entry.path == name; });
            // Guards the dereference below against a table row that names a file its archive does
            // not hold.
            ASSERT_NE(entry, c.archive.entries.end());
            EXPECT_EQ(ReadFile(Out(name)), entry->data) << name;
        }
        for (const std::string& name : c.absent)
            EXPECT_FALSE(fs::exists(Out(name))) << name;
        // The directory iterator throws on a missing directory, and a run that fails at the open
        // may not have made one.
        if (fs::exists(m_work.File("out"))) {
            for (const auto& entry : fs::recursive_directory_iterator(m_work.File("out"))) {
                const std::string relative = fs::relative(entry.path(), m_work.File("out")).string();
                const bool written = std::find(c.written.begin(), c.written.end(), relative) != c.written.end();
                // Directories may stay: when dir/b.bin fails, an empty dir is accepted, but a
                // partial or temporary file under any name is not.
                EXPECT_TRUE(entry.is_directory() || written) << "left behind: " << relative;
            }
        }

        // A set whose extraction failed never hands back a volume to delete.
        fs::remove_all(m_work.File("out"));
        const std::vector<std::string> volumes = ExtractArchive(kKey, archive, m_work.File("out"));
        // With -1 the list must be empty, with 2 it must name at least one volume.
        EXPECT_EQ(volumes.empty(), c.extracted < 1);
        // Drops the reports of this second run, whose "Error extracting" line would otherwise
        // raise the next case's count to two.
        Details();
    }
}

} // namespace
} // namespace quillet::test
