#include "app/settingsstore.h"
#include "platform/settingsfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quillet::test {
namespace {

struct Settings : ::testing::Test {
    TempDir dir;
    SettingsFile file{dir.File("Quillet.conf")};
    SettingsStore store{dir.File("Quillet.conf")};
};

TEST_F(Settings, BooleansAreFalseOnlyForTheExactTextFalse)
{
    const std::pair<const char*, bool> cases[] = {
        {"false", false}, {"true", true}, {"False", true}, {"FALSE", true}, {"0", true}, {"", true}, {"no", true},
    };
    for (const auto& [text, value] : cases) {
        file.WriteText("DeleteWhenDone", text);
        EXPECT_EQ(store.DeleteWhenDone(), value) << '"' << text << '"';
        file.WriteText("WatchMonitorDir", text); // off by default, but read the same way once stored
        EXPECT_EQ(store.WatchMonitorDir(), value) << '"' << text << '"';
    }
}

TEST_F(Settings, DefaultsWhenNothingIsStored)
{
    EXPECT_TRUE(store.UseRecycleBin());
    EXPECT_TRUE(store.AskVerifyOnly());
    EXPECT_TRUE(store.Notify());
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
    store.SetExtractDir("%m/done/%s");
    EXPECT_FALSE(store.MinSysTray());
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
    const std::string latin1 = "/dl/caf\xe9";
    const std::string decoded = "/dl/caf\xef\xbf\xbd";
    store.SetMonitorDir(latin1);
    store.SetNonRarDir(decoded);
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
    const std::string latin1 = dir.File("caf\xe9/");
    const std::string decoded = dir.File("caf\xef\xbf\xbd/");
    ASSERT_EQ(::mkdir(latin1.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(decoded.c_str(), 0700), 0);
    SettingsStore(latin1 + "Quillet.conf").SetRestartDelay("12");
    EXPECT_EQ(SettingsStore(latin1 + "Quillet.conf").RestartDelay(), "12");
    EXPECT_NE(ReadFile(latin1 + "Quillet.conf").find("RestartDelay=12"), std::string::npos);
    EXPECT_FALSE(Exists(decoded + "Quillet.conf"));
}

TEST_F(Settings, ATextTooLongForTheBufferReadsAsTheDefault)
{
    file.WriteText("RestartDelay", std::string(5000, '1'));
    EXPECT_EQ(store.RestartDelay(), "300");
}

TEST_F(Settings, HistoryStopsAtTheFirstMissingOrEmptyEntry)
{
    file.WriteText("LastMonitorDir0", "/a");
    file.WriteText("LastMonitorDir1", "/b");
    file.WriteText("LastMonitorDir3", "/d");
    EXPECT_EQ(store.ReadHistory(), (std::vector<std::string>{"/a", "/b"}));
    file.WriteText("LastMonitorDir2", "");
    EXPECT_EQ(store.ReadHistory(), (std::vector<std::string>{"/a", "/b"}));
}

TEST_F(Settings, WritingHistoryClearsTheRestAndReadsAtMost25)
{
    std::vector<std::string> many;
    for (int i = 0; i < 30; ++i)
        many.push_back("/dir" + std::to_string(i));
    store.WriteHistory(many);
    EXPECT_EQ(file.ReadText("LastMonitorDir29"), "/dir29") << "a long list is written in full";
    EXPECT_EQ(store.ReadHistory().size(), 25u);

    store.WriteHistory({"/x", "/y", "/z"});
    EXPECT_EQ(store.ReadHistory(), (std::vector<std::string>{"/x", "/y", "/z"}));
    for (int i = 3; i < 25; ++i)
        EXPECT_EQ(file.ReadText("LastMonitorDir" + std::to_string(i)), "") << i;

    store.ClearHistory();
    EXPECT_TRUE(store.ReadHistory().empty());
    EXPECT_EQ(file.ReadText("LastMonitorDir0"), "");
}

TEST_F(Settings, GoOnLoadIsOneShot)
{
    EXPECT_FALSE(store.TakeGoOnLoad());
    store.SetGoOnLoad();
    EXPECT_TRUE(store.TakeGoOnLoad());
    EXPECT_FALSE(store.TakeGoOnLoad());
}

TEST_F(Settings, NumbersRoundTrip)
{
    EXPECT_FALSE(store.ReadNumber("MainWidth"));
    store.WriteNumber("MainLeft", 0xFFFFFFFFu);
    EXPECT_EQ(store.ReadNumber("MainLeft"), 0xFFFFFFFFu);
}

TEST_F(Settings, AFileThatCannotBeWrittenGivesDefaultsSilently)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root can write anywhere";
    store.SetRestartDelay("7");
    ::chmod(dir.File("Quillet.conf").c_str(), 0444);
    EXPECT_EQ(store.RestartDelay(), "300");
    store.SetRestartDelay("8");
    ::chmod(dir.File("Quillet.conf").c_str(), 0644);
    EXPECT_EQ(store.RestartDelay(), "7");
}

TEST_F(Settings, AnUnwritableLocationGivesDefaultsSilently)
{
    WriteFile(dir.File("plain-file"), "");
    SettingsStore broken(dir.File("plain-file/Quillet.conf"));
    broken.SetRestartDelay("7");
    EXPECT_EQ(broken.RestartDelay(), "300");
    EXPECT_TRUE(broken.DeleteWhenDone());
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
