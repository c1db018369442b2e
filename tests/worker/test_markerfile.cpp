// SPDX-License-Identifier: GPL-3.0-or-later
// The verified-set marker: its exact bytes, the text length prefixes, and every way a read fails.
#include "worker/markerfile.h"

#include "app/messages.h"
#include "app/processutils.h"
#include "app/reports.h"
#include "app/userprompts.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <string>
#include <vector>

namespace quillet::test {
namespace {

// Pins the marker format byte by byte by running WriteMarker and ReadMarker on a temporary
// directory. A marker is a four-byte version, a flag byte, a four-byte count of texts, low byte
// first, and then each text behind its length. Failures come back on two paths: file errors as
// detail lines in the window queue, a wrong version as a message box. SetUp installs both
// receivers before a test touches a marker, and Details empties the queue, so each check sees only
// the reports since the last one.
std::string Bytes(std::initializer_list<unsigned> values)
{
    std::string out;
    for (unsigned v : values)
        out += static_cast<char>(v);
    return out;
}

// Keeps each box as text first, caption second, so a test can check both and also that none was
// shown.
struct RecordingPrompts : UserPrompts {
    std::vector<std::pair<std::string, std::string>> boxes;
    void MessageBox(const std::string& text, const std::string& caption) override { boxes.emplace_back(text, caption); }
    std::optional<std::string> Password(const std::string&, int) override { return std::nullopt; }
};

struct MarkerFileTest : ::testing::Test {
    TempDir dir;
    MessageQueue window;
    RecordingPrompts prompts;
    // The marker base has no extension; the worker adds ".qlt", which gives the path below. Both
    // are built from dir, so dir has to be declared before them.
    ParSettings record{false, dir.File("movie"), "movie", {}};
    std::string path = dir.File("movie.qlt");

    void SetUp() override
    {
        SetMainWindow(&window);
        SetUserPrompts(&prompts);
    }
    // The installed pointers refer to members of this fixture, so they are cleared before those
    // members are destroyed.
    void TearDown() override
    {
        SetUserPrompts(nullptr);
        SetMainWindow(nullptr);
    }

    // Empties the queue and checks that each report carries the key the tests pass in. std::get
    // throws on any other payload, so an unexpected kind of message fails the test.
    std::vector<std::string> Details()
    {
        std::vector<std::string> lines;
        while (auto message = window.TryTake()) {
            const auto& report = std::get<KeyTextReport>(message->payload);
            EXPECT_EQ(report.key, "movie.par2");
            lines.push_back(report.text);
        }
        return lines;
    }
};

TEST_F(MarkerFileTest, WritesNineBytesAndReadsTheFlagBack)
{
    for (bool flag : {true, false}) {
        record.verified = flag;
        WriteMarker(record, "movie.par2");
        EXPECT_EQ(ReadFile(path), Bytes({1, 0, 0, 0, flag ? 1u : 0u, 0, 0, 0, 0}));

        // Starts with the opposite flag, so a read that leaves the field untouched is caught for
        // both values.
        ParSettings read{!flag, record.markerBase, "", {}};
        ReadMarker(read, "movie.par2");
        EXPECT_EQ(read.verified, flag);
    }
    EXPECT_TRUE(Details().empty());
}

TEST_F(MarkerFileTest, ReplacesALongerFile)
{
    // The old content is longer than the nine bytes of an empty marker, so a write that did not
    // truncate would leave 91 stray bytes behind.
    WriteFile(path, std::string(100, 'x'));
    WriteMarker(record, "movie.par2");
    EXPECT_EQ(ReadFile(path).size(), 9u);
}

TEST_F(MarkerFileTest, TextsAreLengthPrefixed)
{
    record.verified = true;
    record.texts = {"abc", "de"};
    WriteMarker(record, "movie.par2");
    // After the version and the flag come the count 2, then 3 and "abc", then 2 and "de": 16 bytes
    // in all.
    EXPECT_EQ(ReadFile(path), Bytes({1, 0, 0, 0, 1, 2, 0, 0, 0, 3}) + "abc" + Bytes({2}) + "de");
    EXPECT_EQ(ReadFile(path).size(), 5u + 4u + (1u + 3u) + (1u + 2u));

    ParSettings read{false, record.markerBase, "", {}};
    ReadMarker(read, "movie.par2");
    EXPECT_TRUE(read.verified);
    // Reading restores only the flag; the stored texts are not loaded into the settings.
    EXPECT_TRUE(read.texts.empty());
}

// Lengths up to 254 take one byte. From 255 to 0xFFFD an 0xFF is followed by two bytes, low byte
// first, so 255 is FF FF 00. From 0xFFFE on, three 0xFF bytes are followed by four length bytes.
// The cases sit on both sides of each change.
TEST_F(MarkerFileTest, LengthPrefixGrowsAtItsBoundaries)
{
    const struct {
        std::size_t length;
        std::string prefix;
    } cases[] = {
        {0, Bytes({0})},
        {254, Bytes({0xFE})},
        {255, Bytes({0xFF, 0xFF, 0x00})},
        {0xFFFD, Bytes({0xFF, 0xFD, 0xFF})},
        {0xFFFE, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {0x10000, Bytes({0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00})},
    };
    for (const auto& c : cases) {
        record.texts = {std::string(c.length, 't')};
        WriteMarker(record, "movie.par2");
        const std::string content = ReadFile(path);
        // The count is at offset 5, after version and flag, so the first length prefix starts at
        // offset 9.
        EXPECT_EQ(content.substr(5, 4), Bytes({1, 0, 0, 0})) << c.length;
        EXPECT_EQ(content.substr(9, c.prefix.size()), c.prefix) << c.length;
        EXPECT_EQ(content.size(), 9 + c.prefix.size() + c.length) << c.length;
    }
}

TEST_F(MarkerFileTest, UnreadableMarkersLeaveTheFlagClear)
{
    const struct {
        const char* what;
        bool create;
        std::string content;
        std::string line; // the part before the reason
    } cases[] = {
        {"version only", true, Bytes({1, 0, 0, 0}), "Failed to read fromfile "},
        {"short version", true, Bytes({1, 0}), "Failed to read fromfile "},
        {"empty", true, "", "Failed to read fromfile "},
        {"missing", false, "", "Failed to read from file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, which the "missing" case depends on. For the first
        // case there is nothing to remove, and the result is ignored.
        std::remove(path.c_str());
        if (c.create)
            WriteFile(path, c.content);
        // Set beforehand, so the check proves that a failed read clears the flag and does not
        // merely leave it alone.
        record.verified = true;
        ReadMarker(record, "movie.par2");
        EXPECT_FALSE(record.verified);
        const auto lines = Details();
        ASSERT_EQ(lines.size(), 1u);
        const std::string head = c.line + path + " -- ";
        EXPECT_EQ(lines[0].substr(0, head.size()), head);
        EXPECT_GT(lines[0].size(), head.size());
        // Only the missing file has its reason pinned; for the others it is enough that some text
        // follows the dashes.
        if (!c.create) {
            EXPECT_EQ(lines[0], head + "No such file or directory");
        }
    }
    EXPECT_TRUE(prompts.boxes.empty());
}

TEST_F(MarkerFileTest, AnotherVersionShowsTheBoxAndIsReplacedByVersionOne)
{
    // The flag byte is 1 here, so a reader that ignored the version would report the set as
    // verified.
    WriteFile(path, Bytes({2, 0, 0, 0, 1, 0, 0, 0, 0}));
    record.verified = true;
    ReadMarker(record, "movie.par2");
    EXPECT_FALSE(record.verified);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].first, "Wrong settings file (.QLT) version!");
    EXPECT_EQ(prompts.boxes[0].second, "Quillet");
    EXPECT_TRUE(Details().empty());

    WriteMarker(record, "movie.par2");
    // The flag byte is now 0 because the rejected read cleared record.verified.
    EXPECT_EQ(ReadFile(path), Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(MarkerFileTest, ACreateFailureIsReported)
{
    // The folder "missing" does not exist, and the marker write must report that, not create it.
    record.markerBase = dir.File("missing/movie");
    WriteMarker(record, "movie.par2");
    EXPECT_EQ(Details(), std::vector<std::string>{"Failed to create file " + dir.File("missing/movie.qlt") +
                                                  " -- No such file or directory"});
}

// A marker name taken by a link (to a file of the user's elsewhere) is never written through.
TEST_F(MarkerFileTest, AMarkerNameThatIsALinkIsNotWrittenThrough)
{
    // The target exists and has content, so a write through the link would show as changed text.
    WriteFile(dir.File("elsewhere.txt"), "the user's");
    std::filesystem::create_symlink(dir.File("elsewhere.txt"), path);
    WriteMarker(record, "movie.par2");
    EXPECT_EQ(ReadFile(dir.File("elsewhere.txt")), "the user's");
    EXPECT_EQ(Details(), std::vector<std::string>{"Failed to create file " + path + " -- " + ErrorText(ELOOP)});
}

// Below the monitor directory the marker's folder is reached without following a link: a set's
// folder that is a link to a folder elsewhere gets no marker there.
TEST_F(MarkerFileTest, NoMarkerIsWrittenThroughALinkBelowTheMonitorDirectory)
{
    // A separate directory, so that a marker written through the link would land outside the
    // monitor directory.
    TempDir outside;
    std::filesystem::create_symlink(outside.Path(), dir.File("set"));
    ParSettings inLink{true, dir.File("set/movie"), "movie", {}};
    WriteMarker(inLink, "movie.par2", dir.Path());
    EXPECT_FALSE(Exists(outside.File("movie.qlt")));
    EXPECT_EQ(Details().size(), 1u);
    // Removes the link, not the folder it points to. With a real folder of the same name the same
    // call succeeds, which shows that the link alone caused the refusal.
    std::filesystem::remove(dir.File("set"));
    std::filesystem::create_directory(dir.File("set"));
    WriteMarker(inLink, "movie.par2", dir.Path());
    EXPECT_TRUE(Exists(dir.File("set/movie.qlt")));
    EXPECT_TRUE(Details().empty());
}

} // namespace
} // namespace quillet::test
