// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settingsstore.h"
#include "platform/settingsfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

namespace quillet::test {
namespace {

struct Settings : ::testing::Test {
    // Declared first because the two members below take their path from it, and members are built
    // in this order.
    TempDir dir;
    // A second way into the same file, used to put raw texts there behind the store's back and to
    // see what the store really wrote.
    SettingsFile file{dir.File("Quillet.conf")};
    SettingsStore store{dir.File("Quillet.conf")};
};

// A hand-written False must not trash what the user meant to keep.
TEST_F(Settings, BooleansReadTheUsualWordsInAnyCase)
{
    // Each word is tried on one setting that defaults to true and on one that defaults to false,
    // so a word that was ignored would show in one of the two.
    const std::pair<const char*, bool> cases[] = {
        {"false", false}, {"False", false}, {"FALSE", false}, {"0", false}, {"no", false}, {"Off", false},
        {"true", true},   {"TRUE", true},   {"1", true},      {"yes", true}, {"on", true},
    };
    for (const auto& [text, value] : cases) {
        file.WriteText("DeleteWhenDone", text);
        EXPECT_EQ(store.DeleteWhenDone(), value) << '"' << text << '"';
        file.WriteText("WatchMonitorDir", text); // off by default, but read the same way once stored
        EXPECT_EQ(store.WatchMonitorDir(), value) << '"' << text << '"';
    }
    // Anything else is the default, and said so.
    for (const char* text : {"", "maybe", "2"}) {
        file.WriteText("DeleteWhenDone", text);
        file.WriteText("WatchMonitorDir", text);
        EXPECT_TRUE(store.DeleteWhenDone()) << '"' << text << '"';
        EXPECT_FALSE(store.WatchMonitorDir()) << '"' << text << '"';
        // The whole list is compared, so there must be one sentence for each bad setting, in this
        // order, and none for the settings that are not stored. A stored empty text counts as bad
        // here, unlike a missing key.
        EXPECT_EQ(store.SettingProblems(),
                  (std::vector<std::string>{
                      "The setting DeleteWhenDone=\"" + std::string(text) + "\" is not true or false; true is used instead.",
                      "The setting WatchMonitorDir=\"" + std::string(text) + "\" is not true or false; false is used instead."}));
    }
}

TEST_F(Settings, ABadValueReadsAsItsDefaultAndIsNamed)
{
    struct Case {
        const char* name;
        const char* text;
        // A pointer to the getter, which lets one table cover settings that are read by different
        // methods.
        std::string (SettingsStore::*read)() const;
        // What the getter must return, which need not be the stored text: "shut" comes back as the
        // full name "Shutdown System".
        const char* used;
        // Only searched for inside the reported sentence, so a fragment that is typical of it is
        // enough.
        const char* problem; // empty: the text is good
    };
    // Missing and empty differ for RestartDelay: an empty text is a valid value and is returned as
    // such, while "abc" falls back to 300. A number can also fail by its size: 99999999999
    // consists of digits alone and is still refused. For ForceKernel the fallback is an empty
    // text, which the sentence calls "nothing".
    const Case cases[] = {
        {"RestartDelay", "abc", &SettingsStore::RestartDelay, "300",
         "The setting RestartDelay=\"abc\" is not a whole number of seconds or nothing; \"300\" is used instead."},
        {"RestartDelay", "", &SettingsStore::RestartDelay, "", ""}, // no countdown, as designed
        {"RestartDelay", "45", &SettingsStore::RestartDelay, "45", ""},
        {"RestartDelay", "-5", &SettingsStore::RestartDelay, "300", "not a whole number"},
        {"DoneScan", "Banana", &SettingsStore::DoneScan, "Do Nothing",
         "The setting DoneScan=\"Banana\" is not one of Restart, Do Nothing, Beep, Shutdown System, Close Quillet; "
         "\"Do Nothing\" is used instead."},
        {"DoneScan", "Beep", &SettingsStore::DoneScan, "Beep", ""},
        // Read as the options page shows them: the name the text begins, in any case.
        {"DoneScan", "do nothing", &SettingsStore::DoneScan, "Do Nothing", ""},
        {"DoneScan", "shut", &SettingsStore::DoneScan, "Shutdown System", ""},
        {"Priority", "below", &SettingsStore::Priority, "Below Normal", ""},
        {"Priority", "normal", &SettingsStore::Priority, "Normal", ""},
        {"CheckForNewVersion", "MONTH", &SettingsStore::CheckForNewVersion, "Monthly", ""},
        {"WatchSettleSeconds", "-5", &SettingsStore::WatchSettleSeconds, "30",
         "The setting WatchSettleSeconds=\"-5\" is not a whole number of seconds; \"30\" is used instead."},
        {"WatchSettleSeconds", "99999999999", &SettingsStore::WatchSettleSeconds, "30", "not a whole number"},
        {"Priority", "Highest", &SettingsStore::Priority, "Normal", "\"Normal\" is used instead."},
        {"CheckForNewVersion", "daily", &SettingsStore::CheckForNewVersion, "Weekly", "\"Weekly\" is used"},
        {"NestedArchiveDepth", "two", &SettingsStore::NestedArchiveDepth, "1", "levels"},
        {"ForceKernel", "sse9", &SettingsStore::ForceKernel, "", "; nothing is used instead."},
        {"ForceKernel", "avx2", &SettingsStore::ForceKernel, "avx2", ""},
        {"ObfuscatedScanLimitMB", "1G", &SettingsStore::ObfuscatedScanLimitMB, "20480", "megabytes"},
    };
    for (const Case& c : cases) {
        file.WriteText(c.name, c.text);
        EXPECT_EQ((store.*c.read)(), c.used) << c.name << "=" << c.text;
        const std::vector<std::string> problems = store.SettingProblems();
        // The first character of an empty C string is its terminator, so this tests for "no
        // problem expected".
        if (*c.problem == 0) {
            EXPECT_TRUE(problems.empty()) << c.name << "=" << c.text;
        } else {
            // ASSERT rather than EXPECT, because the next line reads element 0 and must not run on
            // an empty list.
            ASSERT_EQ(problems.size(), 1u) << c.name << "=" << c.text;
            EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
        }
        // Starts the next case without stored settings. Otherwise RestartDelay=-5 would still be
        // reported beside DoneScan=Banana, and the count of one would fail.
        std::remove(dir.File("Quillet.conf").c_str());
    }
}

TEST_F(Settings, APasswordFileThatIsNotThereIsNamed)
{
    store.SetPasswordFile(dir.File("passwords.txt"));
    EXPECT_EQ(store.SettingProblems(),
              std::vector<std::string>{"The setting PasswordFile=\"" + dir.File("passwords.txt") +
                                       "\" is not a file that exists; no password file is used instead."});
    std::FILE* f = std::fopen(dir.File("passwords.txt").c_str(), "w");
    std::fclose(f);
    // The stored path has not changed. The check looks at the disk again on each call, and an
    // empty file is enough to satisfy it.
    EXPECT_TRUE(store.SettingProblems().empty());
}

TEST_F(Settings, DefaultsWhenNothingIsStored)
{
    EXPECT_TRUE(store.UseRecycleBin());
    EXPECT_TRUE(store.AskVerifyOnly());
    EXPECT_TRUE(store.Notify());
    // A missing key gives 300; only a key stored with an empty text reads as empty.
    EXPECT_EQ(store.RestartDelay(), "300");
    EXPECT_EQ(store.ExtractDir(), "");
    EXPECT_EQ(store.NonRarDir(), "");
    EXPECT_EQ(store.Priority(), "Normal");
    EXPECT_EQ(store.DoneScan(), "Restart");
    EXPECT_EQ(store.CheckForNewVersion(), "Weekly");
    EXPECT_EQ(store.MonitorDir(), "");
    EXPECT_EQ(store.PasswordFile(), "");
    EXPECT_FALSE(store.WatchMonitorDir());
    EXPECT_EQ(store.WatchSettleSeconds(), "30");
}

TEST_F(Settings, WritesAreReadBackAndStoredAsText)
{
    store.SetMinSysTray(false);
    store.SetRestartDelay("45");
    // The placeholders are stored as written: expanding them is left to ExpandPathTemplate, so the
    // text must come back unchanged.
    store.SetExtractDir("%m/done/%s");
    EXPECT_FALSE(store.MinSysTray());
    // Read past the store to pin the word in the file: a boolean is written as "false", not as 0.
    EXPECT_EQ(file.ReadText("MinSysTray"), "false");
    EXPECT_EQ(store.RestartDelay(), "45");
    EXPECT_EQ(store.ExtractDir(), "%m/done/%s");
    store.SetPasswordFile("/home/u/passwords.txt");
    EXPECT_EQ(file.ReadText("PasswordFile"), "/home/u/passwords.txt");

    SettingsStore other(dir.File("Quillet.conf")); // a second reader sees the change at once
    EXPECT_EQ(other.RestartDelay(), "45");
}

// Paths are bytes: one that is not UTF-8 comes back as it went in, next to one it would decode to.
TEST_F(Settings, TextsThatAreNotUtf8ComeBackByteForByte)
{
    // The byte E9 alone is not valid UTF-8. A lossy decoder would turn it into EF BF BD, the
    // replacement character, which makes this path equal to the next one. Storing both shows that
    // they stay apart.
    const std::string latin1 = "/dl/caf\xe9";
    const std::string decoded = "/dl/caf\xef\xbf\xbd";
    store.SetMonitorDir(latin1);
    store.SetNonRarDir(decoded);
    // The last entry mixes invalid bytes with a comma, a newline and quotes, which must neither
    // end the entry nor split it. Its length of 11 is given explicitly and counts every byte after
    // the escapes are resolved.
    store.WriteHistory({decoded, latin1, std::string("/dl/\xff\x80,\n\"x\"", 11)});
    SettingsStore other(dir.File("Quillet.conf"));
    EXPECT_EQ(other.MonitorDir(), latin1);
    EXPECT_EQ(other.NonRarDir(), decoded);
    EXPECT_EQ(other.ReadHistory(), (std::vector<std::string>{decoded, latin1, std::string("/dl/\xff\x80,\n\"x\"", 11)}));
    EXPECT_NE(ReadFile(dir.File("Quillet.conf")).find("NonRarDir=" + decoded), std::string::npos)
        << "UTF-8 stays plain text";
}

TEST_F(Settings, AFileWhosePathIsNotUtf8IsThatFile)
{
    // Two directories whose names differ only in the bytes that a lossy conversion would replace.
    // If the path were converted on its way to the file system, the settings meant for the first
    // would land in the second.
    const std::string latin1 = dir.File("caf\xe9/");
    const std::string decoded = dir.File("caf\xef\xbf\xbd/");
    ASSERT_EQ(::mkdir(latin1.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(decoded.c_str(), 0700), 0);
    SettingsStore(latin1 + "Quillet.conf").SetRestartDelay("12");
    EXPECT_EQ(SettingsStore(latin1 + "Quillet.conf").RestartDelay(), "12");
    EXPECT_NE(ReadFile(latin1 + "Quillet.conf").find("RestartDelay=12"), std::string::npos);
    // Nothing may have been created under the converted name.
    EXPECT_FALSE(Exists(decoded + "Quillet.conf"));
}

TEST_F(Settings, ATextTooLongForTheBufferReadsAsTheDefault)
{
    // All digits, so the form is right and only the length makes the text unusable.
    file.WriteText("RestartDelay", std::string(5000, '1'));
    EXPECT_EQ(store.RestartDelay(), "300");
}

TEST_F(Settings, HistoryStopsAtTheFirstMissingOrEmptyEntry)
{
    file.WriteText("LastMonitorDir0", "/a");
    file.WriteText("LastMonitorDir1", "/b");
    // Index 2 is left out on purpose: the entry at 3 exists but lies behind the gap, so reading
    // ends after "/b".
    file.WriteText("LastMonitorDir3", "/d");
    EXPECT_EQ(store.ReadHistory(), (std::vector<std::string>{"/a", "/b"}));
    // An entry that is present but empty ends the list just as a missing one does.
    file.WriteText("LastMonitorDir2", "");
    EXPECT_EQ(store.ReadHistory(), (std::vector<std::string>{"/a", "/b"}));
}

TEST_F(Settings, WritingHistoryClearsTheRestAndReadsAtMost25)
{
    std::vector<std::string> many;
    // Five more than reading returns, so the limit of 25 is seen to apply to reading and not to
    // writing.
    for (int i = 0; i < 30; ++i)
        many.push_back("/dir" + std::to_string(i));
    store.WriteHistory(many);
    EXPECT_EQ(file.ReadText("LastMonitorDir29"), "/dir29") << "a long list is written in full";
    EXPECT_EQ(store.ReadHistory().size(), 25u);

    // The shorter list has to clear what the longer one left behind, or reading would run on from
    // "/z" into the old "/dir3".
    store.WriteHistory({"/x", "/y", "/z"});
    EXPECT_EQ(store.ReadHistory(), (std::vector<std::string>{"/x", "/y", "/z"}));
    // From the first index after the new list up to 24, the last one that reading can reach.
    for (int i = 3; i < 25; ++i)
        EXPECT_EQ(file.ReadText("LastMonitorDir" + std::to_string(i)), "") << i;

    store.ClearHistory();
    EXPECT_TRUE(store.ReadHistory().empty());
    EXPECT_EQ(file.ReadText("LastMonitorDir0"), "");
}

// Every pass writes the history: a file of 25 mostly empty lines helped nobody.
TEST_F(Settings, OnlyUsedHistoryEntriesAreWritten)
{
    // Write, clear and write again, so that entries left by the clearing would show up in the file
    // next to the new ones.
    store.WriteHistory({"/x", "/y"});
    store.ClearHistory();
    store.WriteHistory({"/a", "/b", "/c"});
    const std::string text = ReadFile(dir.File("Quillet.conf"));
    EXPECT_NE(text.find("LastMonitorDir2=/c"), std::string::npos) << text;
    // Looks for the key itself, so even an empty line for an unused entry fails.
    EXPECT_EQ(text.find("LastMonitorDir3"), std::string::npos) << text;

    // The list shrinks from three entries to one and then grows to two. If "/c" had survived at
    // index 2, reading would find it right after "/n".
    store.WriteHistory({"/a"});
    store.WriteHistory({"/a", "/n"});
    EXPECT_EQ(store.ReadHistory(), (std::vector<std::string>{"/a", "/n"})) << "a cleared entry does not come back";
}

TEST_F(Settings, GoOnLoadIsOneShot)
{
    EXPECT_FALSE(store.TakeGoOnLoad());
    store.SetGoOnLoad();
    // Taking the flag also clears it, so the second call below gives false again.
    EXPECT_TRUE(store.TakeGoOnLoad());
    EXPECT_FALSE(store.TakeGoOnLoad());
}

// The file is parsed once per change: a read of an unchanged file answers from what was parsed,
// and any change (time, size, a new file under the name) is seen at the next read.
TEST_F(Settings, TheFileIsParsedAgainOnlyWhenItChanged)
{
    const std::string path = dir.File("Quillet.conf");
    WriteFile(path, "[General]\nRestartDelay=111\n");
    EXPECT_EQ(store.RestartDelay(), "111");
    // Keeps both times of the file so that they can be put back after the rewrite.
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Same size, same inode, time put back: nothing tells it from the parsed file.
    {
        // Mode "r+" writes over the bytes in place without cutting the file, and 222 is as long as
        // 111, so the size stays the same.
        std::FILE* out = std::fopen(path.c_str(), "r+");
        ASSERT_NE(out, nullptr);
        std::fputs("[General]\nRestartDelay=222\n", out);
        std::fclose(out);
    }
    // utimensat expects the access time first and the modification time second.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // The disk already says 222, so the answer 111 can only come from the earlier parse.
    EXPECT_EQ(store.RestartDelay(), "111") << "an unchanged file is not parsed again";
    // Only the modification time moves, by about five seconds; the content is still the 222
    // written above, which now has to be read.
    const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    EXPECT_EQ(store.RestartDelay(), "222");
    // One digit longer, so the size alone gives this change away even if the two writes carry the
    // same time.
    WriteFile(path, "[General]\nRestartDelay=3333\n");
    EXPECT_EQ(store.RestartDelay(), "3333");
    // The store's own writes must not leave it answering from the older parse either.
    store.SetRestartDelay("44");
    EXPECT_EQ(store.RestartDelay(), "44");
    EXPECT_EQ(file.ReadText("RestartDelay"), "44") << "another reader of the same file";
}

// Anything but a regular file under the settings' name is never opened (a FIFO would hold the
// program for good): defaults, what the run sets kept for the run, and a text that names the file.
TEST_F(Settings, AFifoOrDirectoryAsTheFileGivesDefaultsAndSaysWhy)
{
    ASSERT_EQ(::mkfifo(dir.File("fifo.conf").c_str(), 0600), 0);
    std::filesystem::create_directories(dir.File("dir.conf"));
    for (const char* name : {"fifo.conf", "dir.conf"}) {
        SCOPED_TRACE(name);
        // A separate object on the same path, used only to ask for the reason text.
        SettingsFile odd(dir.File(name));
        SettingsStore oddStore(dir.File(name));
        EXPECT_EQ(oddStore.RestartDelay(), "300");
        oddStore.SetMonitorDir("/dl");
        // Neither a FIFO nor a directory can hold the setting, so this value comes from memory.
        EXPECT_EQ(oddStore.MonitorDir(), "/dl");
        EXPECT_NE(odd.Problem().find(dir.File(name)), std::string::npos) << odd.Problem();
    }
    // The fixture's own file does not exist here, which is the normal first start and not a
    // problem to report.
    EXPECT_EQ(file.Problem(), "");
}

// A value written by hand in bytes that are not UTF-8 (a path in another code page) comes back as
// those bytes, not with replacement characters.
TEST_F(Settings, AHandWrittenValueThatIsNotUtf8KeepsItsBytes)
{
    const std::string bytes = "/srv/d\xe9j\xe0 vu";
    // The second setting shows that reading goes on correctly after the line with the invalid
    // bytes.
    WriteFile(dir.File("Quillet.conf"), "[General]\nExtractDir=" + bytes + "\nNonRarDir=/plain\n");
    EXPECT_EQ(store.ExtractDir(), bytes);
    EXPECT_EQ(store.NonRarDir(), "/plain");
}

TEST_F(Settings, NumbersRoundTrip)
{
    // Nothing is stored under this name, and the result tests as false instead of giving some
    // number.
    EXPECT_FALSE(store.ReadNumber("MainWidth"));
    // The largest 32-bit unsigned value, which would be damaged on a way through a signed 32-bit
    // number.
    store.WriteNumber("MainLeft", 0xFFFFFFFFu);
    EXPECT_EQ(store.ReadNumber("MainLeft"), 0xFFFFFFFFu);
}

TEST_F(Settings, AFileThatCannotBeWrittenGivesDefaultsSilently)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root can write anywhere";
    store.SetRestartDelay("7");
    ::chmod(dir.File("Quillet.conf").c_str(), 0444);
    // Mode 0444 still allows reading, yet the stored 7 is not used: a file that cannot be written
    // counts as unusable as a whole.
    EXPECT_EQ(store.RestartDelay(), "300");
    store.SetRestartDelay("8");
    ::chmod(dir.File("Quillet.conf").c_str(), 0644);
    // The refused 8 has left no trace, and the 7 written before is valid again once the file can
    // be written.
    EXPECT_EQ(store.RestartDelay(), "7");
}

// What the run sets (the monitor directory of -m, say) is not lost with a file that cannot be made.
TEST_F(Settings, AnUnwritableLocationGivesDefaultsAndKeepsWritesForTheRun)
{
    // An ordinary file stands where the path needs a directory, so the settings file cannot be
    // created by anyone, root included. That is why this test needs no skip.
    WriteFile(dir.File("plain-file"), "");
    SettingsStore broken(dir.File("plain-file/Quillet.conf"));
    EXPECT_EQ(broken.RestartDelay(), "300");
    broken.SetRestartDelay("7");
    EXPECT_EQ(broken.RestartDelay(), "7");
    EXPECT_TRUE(broken.DeleteWhenDone());
    // A second store on the same path starts from the defaults, so the 7 lived only inside the
    // first object.
    EXPECT_TRUE(SettingsStore(dir.File("plain-file/Quillet.conf")).RestartDelay() == "300") << "for this run only";
}

TEST(ExpandPathTemplate, Examples)
{
    struct Case {
        const char* pattern;
        const char* file;
        const char* relative;
        const char* monitor;
        const char* expected;
    };
    // The file name goes in first and the other placeholders follow: "%s" with the file "%d%m"
    // becomes "%d%m" and then "r/m". A percent sign has no escape, so "%%s" keeps its first sign
    // and gives "%a". In the file name a slash turns into an underscore, and an empty name, "."
    // and ".." become "_", while "..." stays. The relative directory keeps its slashes.
    const Case cases[] = {
        {"%m/%d/%s", "abc", "x/y", "/dl", "/dl/x/y/abc"},
        {"", "abc", "x", "/dl", ""},
        {"/out/done", "abc", "x", "/dl", "/out/done"},
        {"%s%s", "a", "", "", "aa"},
        {"%s", "%s", "", "", "%s"},        // never rescanned by the same replacement
        {"%s", "%d%m", "r", "/m", "r/m"},  // but later passes see what earlier ones brought in
        {"%M/%S", "a", "b", "c", "%M/%S"}, // case-sensitive
        {"%%s", "a", "", "", "%a"},
        // A name that would step out of the directory, or name none, never becomes a path part.
        {"%m/%s", "..", "", "/dl", "/dl/_"},
        {"%m/%s", ".", "", "/dl", "/dl/_"},
        {"%m/%s/x", "", "", "/dl", "/dl/_/x"},
        {"%m/%s", "a/../b", "", "/dl", "/dl/a_.._b"},
        {"%m/%s", "...", "", "/dl", "/dl/..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandPathTemplate(c.pattern, c.file, c.relative, c.monitor), c.expected) << c.pattern;
}

} // namespace
} // namespace quillet::test
