// SPDX-License-Identifier: GPL-3.0-or-later
// A whole pass through the session with a fake front-end: what a second front-end (the window)
// would see, without any of the wiring it must not repeat.
#include "app/quilletapp.h"
#include "app/reports.h"
#include "app/userprompts.h"
#include "control/passnotice.h"
#include "control/session.h"
#include "platform/uithread.h"
#include "checksum/crc32.h"
#include "support/fakenotifier.h"
#include "support/par2writer.h"
#include "support/tempdir.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

namespace quillet::test {
namespace {

// Runs real session passes over small file sets in a temporary directory and checks what a
// recording front-end, a session observer and a fake notifier were told. A test writes its sets,
// builds a Session on the fixture's view, starts it, spins the Qt event loop until the pass is
// over, stops it and only then reads the recordings. The view reads rows through a list pointer
// that must be set before a pass can report one. Settings belong to the whole process, so what a
// test changes has to be put back for the next.
struct FakeFrontEnd : FrontEnd, MainListObserver {
    // Points into the session under test and is dereferenced without a check by RowDone and
    // RowInserted. Set it before Start, and again for each new Session.
    const MainList* list = nullptr;
    std::vector<ControllerState> states;
    std::vector<std::string> statusTexts;
    std::vector<std::string> boxes; // "caption|text"
    std::vector<std::string> diskBoxes;
    std::vector<std::string> done;  // "key|text"
    std::vector<std::string> rowEvents;
    int monitorBoxChanges = 0;

    void SetGoState(ControllerState state) override { states.push_back(state); }
    void SetStatusText(const std::string& text, bool) override { statusTexts.push_back(text); }
    void ShowMessageBox(const std::string& text, const std::string& caption) override
    {
        boxes.push_back(caption + "|" + text);
    }
    void DiskSpaceLow(const std::string& text, const std::string&) override { diskBoxes.push_back(text); }
    // The same immediate answer to any question, so a pass cannot stall waiting for a user.
    AskAnswer Ask(const AskRequest&) override { return {true, 2, false}; }
    // Echoing the prompt lets one comparison prove both directions: the prompt arrived here and
    // the answer travelled back.
    std::optional<std::string> AskPassword(const std::string& prompt, int) override { return "pw for " + prompt; }
    void MonitorBoxChanged() override { ++monitorBoxChanges; }
    // Keeps the row's key instead of its number, so results can be sorted and compared by set
    // name.
    void RowDone(int row, const std::string& text) override { done.push_back(list->Key(row) + "|" + text); }
    void Beep() override {}
    void CloseProgram() override {}

    // Heard only once the view is set as the list's observer, a separate step from passing it to
    // the session as front-end.
    void RowInserted(int row) override { rowEvents.push_back("+" + list->Key(row)); }
};

// Qt allows one application object per process, so the first call creates it and later ones return
// it. QCoreApplication keeps referring to argc and argv, which is why they are static too.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "test_session";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until the session's pass is over (or a generous bound for a hang).
int RunUntilPassOver(Session& session)
{
    // The check runs on the session's own progress calls, inside the loop started below; exit(0)
    // then makes exec return 0.
    session.SetProgressHook([&] {
        if (session.PassOver())
            QCoreApplication::exit(0);
    });
    // A pass that hangs ends the loop with 2 after 30 seconds, so the caller's comparison with 0
    // fails instead of blocking the test run.
    QTimer::singleShot(30000, [] { QCoreApplication::exit(2); });
    return QCoreApplication::exec();
}

// Writes a data file and an SFV list naming it. The checksum is taken from `listed`, not from what
// is on disk: equal texts give a passing set, while "beta" listed against "beta!" on disk gives a
// failing one.
void WriteSfvSet(const std::string& dir, const std::string& list, const std::string& name, const std::string& listed,
                 const std::string& onDisk)
{
    // The space, eight hex digits, CR LF and the terminator take 12 bytes, which leaves 116 for
    // the name; a longer one would be cut and lose its checksum.
    char line[128];
    std::snprintf(line, sizeof line, "%s %08X\r\n", name.c_str(), Crc32(listed.data(), listed.size()));
    WriteFile(dir + "/" + name, onDisk);
    WriteFile(dir + "/" + list, line);
}

struct SessionPass : ::testing::Test {
    TempDir dir;
    // Initialised from `dir`, so it must stay declared after it.
    std::string monitor = dir.File("dl");
    SettingsStore& settings = TheApp().Settings();
    FakeFrontEnd view;

    // The application object has to exist before a test builds a session and enters the event
    // loop. "Do Nothing" makes the pass end idle, so the final state and status text can be
    // checked.
    void SetUp() override
    {
        App();
        std::filesystem::create_directories(monitor);
        settings.SetMonitorDir(monitor);
        settings.SetDoneScan("Do Nothing");
    }
    void TearDown() override { settings.SetDoneScan("Restart"); }
};

TEST_F(SessionPass, AWholePassReachesTheFrontEndThroughOneInterface)
{
    WriteSfvSet(monitor, "good.sfv", "a.bin", "alpha", "alpha");
    WriteSfvSet(monitor, "bad.sfv", "b.bin", "beta", "beta!");
    Session session(settings, TheApp().Paused(), view);
    // The list pointer comes before the observer, because the first inserted row already reads its
    // key through it.
    view.list = &session.List();
    session.List().SetObserver(&view);
    EXPECT_EQ(session.MonitorBox().Text(), monitor) << "the box starts with the stored monitor directory";

    session.Start(true);
    ASSERT_EQ(RunUntilPassOver(session), 0) << "the pass ended";
    session.Stop();

    // The test does not depend on which set finishes first.
    std::sort(view.done.begin(), view.done.end());
    EXPECT_EQ(view.done, (std::vector<std::string>{"bad.sfv|Failed Verification", "good.sfv|Done"}));
    // One row for each SFV list; the data files they name get none.
    EXPECT_EQ(view.rowEvents.size(), 2u);
    EXPECT_EQ(view.states.front(), ControllerState::Idle);
    EXPECT_NE(std::find(view.states.begin(), view.states.end(), ControllerState::Scanning), view.states.end());
    EXPECT_EQ(view.states.back(), ControllerState::Idle) << "\"Do Nothing\" ends the pass idle";
    EXPECT_EQ(view.statusTexts.back(), "Press Go to Process");
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_GT(view.monitorBoxChanges, 0) << "the history gained the monitor directory";
    EXPECT_EQ(MainWindow(), nullptr) << "a stopped session takes no reports";
}

// What the user's pipeline (or a second front-end) hears: the pass start, each set's done report
// with what it left, and the pass end, in that order.
struct RecordingObserver : SessionObserver {
    std::vector<std::string> heard;
    std::vector<SetDoneEvent> sets;
    // Holds the latest pass only; a second PassDone overwrites it.
    PassDoneEvent pass;
    void PassStarted(const std::string& monitorDir) override { heard.push_back("start " + monitorDir); }
    void SetDone(const SetDoneEvent& event) override
    {
        heard.push_back("set " + event.name + " " + event.status);
        sets.push_back(event);
    }
    void PassDone(const PassDoneEvent& event) override
    {
        heard.push_back("pass");
        pass = event;
    }
};

TEST_F(SessionPass, ObserversHearOfThePassAndEachSetDone)
{
    WriteSfvSet(monitor, "good.sfv", "a.bin", "alpha", "alpha");
    WriteSfvSet(monitor, "bad.sfv", "b.bin", "beta", "beta!");
    Session session(settings, TheApp().Paused(), view);
    view.list = &session.List();
    RecordingObserver observer;
    session.AddObserver(&observer);
    session.Start(true);
    ASSERT_EQ(RunUntilPassOver(session), 0);
    session.Stop();

    // The start, two sets and the pass end. First and last are checked in place, and only the two
    // between are sorted, since their order may vary.
    ASSERT_EQ(observer.heard.size(), 4u);
    EXPECT_EQ(observer.heard.front(), "start " + monitor);
    EXPECT_EQ(observer.heard.back(), "pass");
    std::vector<std::string> sets(observer.heard.begin() + 1, observer.heard.end() - 1);
    std::sort(sets.begin(), sets.end());
    EXPECT_EQ(sets, (std::vector<std::string>{"set bad.sfv Failed Verification", "set good.sfv Done"}));
    for (const SetDoneEvent& event : observer.sets) {
        // The set's directory ends in a slash, the monitor directory does not.
        EXPECT_EQ(event.directory, monitor + "/");
        EXPECT_EQ(event.monitorDir, monitor);
        if (event.name == "good.sfv") {
            EXPECT_EQ(event.products.files, std::vector<std::string>{monitor + "/a.bin"});
            // The length of "alpha".
            EXPECT_EQ(event.products.bytesVerified, 5u);
        }
    }
    // Both sets count, failed or not; only bad.sfv needs the user.
    EXPECT_EQ(observer.pass.sets, 2);
    EXPECT_EQ(observer.pass.needingUser, 1);
    EXPECT_GE(observer.pass.seconds, 0.0);
    // The observer is declared after the session and so destroyed before it; removing it keeps the
    // session from holding a dangling pointer.
    session.RemoveObserver(&observer);
}

// The file has 8 * 1024 - 100 = 8092 bytes and only a few are damaged, yet bytesRepaired must be
// the full 8092 with either value of the delete setting.
TEST_F(SessionPass, TheBytesOfARepairedFileAreCountedWhetherItWasRewrittenInPlaceOrWhole)
{
    const bool wasDeleting = settings.DeleteWhenDone();
    const bool wasTrashing = settings.UseRecycleBin();
    for (const bool deleteWhenDone : {true, false}) {
        SCOPED_TRACE(deleteWhenDone ? "in place" : "whole");
        // Each round starts from an empty directory, so nothing the previous pass left or repaired
        // can affect it.
        std::filesystem::remove_all(monitor);
        std::filesystem::create_directories(monitor);
        const std::vector<Par2Input> inputs = {{"movie.mkv", TestBytes(8 * 1024 - 100, 61)}};
        WriteFile(monitor + "/movie.mkv", inputs[0].data);
        Par2Options options;
        options.recoveryBlocks = 2;
        WritePar2Files(monitor + "/", BuildPar2Set("movie", inputs, options));
        // The damage comes after the recovery data was built from the intact bytes, which gives
        // the repair something to restore.
        InvertBytes(monitor + "/movie.mkv", 3000, 4);
        settings.SetDeleteWhenDone(deleteWhenDone);
        settings.SetUseRecycleBin(false);
        Session session(settings, TheApp().Paused(), view);
        view.list = &session.List();
        // New in each round, so exactly one set is expected, whereas the view keeps collecting
        // across both.
        RecordingObserver observer;
        session.AddObserver(&observer);
        session.Start(true);
        ASSERT_EQ(RunUntilPassOver(session), 0);
        session.Stop();
        session.RemoveObserver(&observer);
        ASSERT_EQ(observer.sets.size(), 1u);
        EXPECT_EQ(observer.sets[0].status, "Done");
        EXPECT_EQ(observer.sets[0].products.bytesRepaired, inputs[0].data.size());
    }
    settings.SetDeleteWhenDone(wasDeleting);
    settings.SetUseRecycleBin(wasTrashing);
}

TEST_F(SessionPass, BackgroundQuestionsReachTheSameFrontEnd)
{
    Session session(settings, TheApp().Paused(), view);
    // The session must be started before the worker asks, as a stopped one takes no reports. No
    // pass is awaited here; the worker itself ends the loop.
    session.Start(false);
    std::string password;
    // The questions come from another thread while this one runs the event loop that answers them.
    // Joining before exec would leave the password question without an answer.
    std::thread worker([&] {
        ShowMessageBoxFromWorker("Wrong settings file (.QLT) version!", "Quillet");
        ShowDiskSpaceLowFromWorker("Disk space low. Free up more space and unpause Quillet.", "Quillet");
        password = AskPasswordFromWorker("archive.rar", 127);
        // Posted last, after the password has come back, so the loop ends once the questions are
        // dealt with.
        PostToUiThread([] { QCoreApplication::exit(0); });
    });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(2); });
    ASSERT_EQ(QCoreApplication::exec(), 0);
    // The join also makes the worker's write to `password` visible before it is read below.
    worker.join();
    session.Stop();
    EXPECT_EQ(view.boxes, std::vector<std::string>{"Quillet|Wrong settings file (.QLT) version!"});
    EXPECT_EQ(view.diskBoxes, std::vector<std::string>{"Disk space low. Free up more space and unpause Quillet."});
    EXPECT_EQ(password, "pw for archive.rar");
}

// The notice at the end of a pass: how many sets need the user, told once per change.
struct PassNoticeCase {
    // Serves as the failure printout and, stripped to letters and digits, as the test name, so it
    // must stay unique after stripping.
    const char* what;
    std::vector<std::string> badSets;  // each a failing SFV set of its own
    std::vector<std::string> goodSets; // each a passing one
    bool notifySetting;
    bool notifierFails;
    // Each entry is "summary|body"; empty means no notice may be shown.
    std::vector<std::string> expected;
};

// GoogleTest finds this by argument lookup and prints the case's description instead of its raw
// bytes.
void PrintTo(const PassNoticeCase& c, std::ostream* os)
{
    *os << c.what;
}

// Serves both TEST_P and TEST_F. GetParam is valid only in the former, so the shared helpers here
// must not call it.
struct SessionNotice : SessionPass, ::testing::WithParamInterface<PassNoticeCase> {
    NotifierLog log;
    void TearDown() override
    {
        settings.SetNotify(true);
        settings.SetAskVerifyOnly(true);
        SessionPass::TearDown();
    }
    // Each name yields its own .sfv and .bin, so many sets can share the monitor directory. A
    // later call adds to the sets already there.
    void WriteSets(const std::vector<std::string>& bad, const std::vector<std::string>& good)
    {
        for (const std::string& name : bad)
            WriteSfvSet(monitor, name + ".sfv", name + ".bin", "listed", "on disk");
        for (const std::string& name : good)
            WriteSfvSet(monitor, name + ".sfv", name + ".bin", "same", "same");
    }
};

TEST_P(SessionNotice, APassThatEndsWithSetsNeedingTheUserSaysHowManyOnce)
{
    const PassNoticeCase& c = GetParam();
    WriteSets(c.badSets, c.goodSets);
    settings.SetNotify(c.notifySetting);
    // A failing notifier still logs the attempt, which is why that case expects a notice and also
    // that the pass ends normally.
    log.failing = c.notifierFails;
    Session session(settings, TheApp().Paused(), view);
    view.list = &session.List();
    session.SetNotifier(MakeFakeNotifier(log));

    session.Start(true);
    ASSERT_EQ(RunUntilPassOver(session), 0) << "the pass ended, a failing notifier or not";
    session.Stop();
    EXPECT_EQ(log.shown, c.expected);
    EXPECT_FALSE(log.action) << "without a window a click on the notice has nothing to open";
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionNotice, ::testing::Values(
    PassNoticeCase{"two failed, one done", {"bad1", "bad2"}, {"good"}, true, false,
                   {"2 sets need your attention.|bad1.sfv: Failed Verification\nbad2.sfv: Failed Verification"}},
    PassNoticeCase{"one failed", {"bad"}, {}, true, false, {"1 set needs your attention.|bad.sfv: Failed Verification"}},
    PassNoticeCase{"all done", {}, {"good1", "good2"}, true, false, {}},
    PassNoticeCase{"no set at all", {}, {}, true, false, {}},
    PassNoticeCase{"the setting is off", {"bad"}, {"good"}, false, false, {}},
    PassNoticeCase{"no notification service", {"bad"}, {}, true, true, {"1 set needs your attention.|bad.sfv: Failed Verification"}}),
    [](const auto& info) {
        // GoogleTest does not accept spaces or commas in a test name: "two failed, one done"
        // becomes "twofailedonedone".
        std::string name;
        for (const char ch : std::string(info.param.what))
            if (std::isalnum(static_cast<unsigned char>(ch)))
                name += ch;
        return name;
    });

// One session is kept for all three passes and the log is never cleared, so it shows exactly which
// passes spoke: the first and the third.
TEST_F(SessionNotice, ASetThatFailsPassAfterPassIsToldOnlyOnceAndANewOneIsToldAgain)
{
    WriteSets({"bad"}, {});
    settings.SetAskVerifyOnly(false); // Go starts the next pass without a question
    Session session(settings, TheApp().Paused(), view);
    view.list = &session.List();
    session.SetNotifier(MakeFakeNotifier(log));
    session.Start(true);
    ASSERT_EQ(RunUntilPassOver(session), 0);

    session.GetController().OnGo(); // the same failing set again
    ASSERT_EQ(RunUntilPassOver(session), 0);
    EXPECT_EQ(log.shown, std::vector<std::string>{"1 set needs your attention.|bad.sfv: Failed Verification"});

    // The earlier failing set is still there, so the new notice counts and names both, not just
    // the newcomer.
    WriteSets({"worse"}, {});
    session.GetController().OnGo();
    ASSERT_EQ(RunUntilPassOver(session), 0);
    session.Stop();
    EXPECT_EQ(log.shown, (std::vector<std::string>{"1 set needs your attention.|bad.sfv: Failed Verification",
                                                   "2 sets need your attention.|bad.sfv: Failed Verification\n"
                                                   "worse.sfv: Failed Verification"}));
}

// The notice names what needs the user, not only how many.
TEST(PassNoticeText, NamesUpToThreeSetsWithTheirStatus)
{
    // The byte 0xFF never occurs in valid UTF-8, so the last name exercises the escaping.
    const std::vector<std::pair<std::string, std::string>> five = {
        {"a.par2", "Repair Failed"}, {"b.rar", "Cannot Extract"}, {"c.sfv", "Failed Verification"},
        {"d.par2", "Not Repairable"}, {std::string("e\xff.md5"), "Error"}};
    const NoticeText all = PassNoticeText(five);
    EXPECT_EQ(all.summary, "5 sets need your attention.");
    // Three sets are named and the rest counted: 5 - 3 gives "and 2 more".
    EXPECT_EQ(all.body, "a.par2: Repair Failed\nb.rar: Cannot Extract\nc.sfv: Failed Verification\nand 2 more");
    // Exactly three is the boundary: all are named and no "and ... more" line follows.
    const NoticeText three = PassNoticeText({five.begin(), five.begin() + 3});
    EXPECT_EQ(three.body, "a.par2: Repair Failed\nb.rar: Cannot Extract\nc.sfv: Failed Verification");
    EXPECT_EQ(PassNoticeText({five[4]}).body, "e\\xFF.md5: Error") << "a name that is not UTF-8 is shown escaped";
    EXPECT_EQ(PassNoticeText({five[4]}).summary, "1 set needs your attention.");
}

} // namespace
} // namespace quillet::test
