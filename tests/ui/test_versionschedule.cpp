// SPDX-License-Identifier: GPL-3.0-or-later
// The scheduled new-version check: when the question is due, what is stored, what each answer does,
// and the main window asking it on its first showing.
#include "app/settingsstore.h"
#include "support/tempdir.h"
#include "ui/version/versionschedule.h"
#include "uitest.h"

#include <QDate>

#include <optional>
#include <string>
#include <vector>

namespace quillet::test {

using ui::CheckDate;

// Tests the scheduled version check at three levels: the bare date rule, the run that acts on it,
// and the main window that triggers it. The rule takes today, the last check and a frequency text,
// and returns whether to ask and which date to store. The run reads and writes the last check as
// three separate numbers in the settings and reaches the user through callbacks, which the tests
// replace with recorders. The window test goes through the real start-up path with a prepared
// answer.
class VersionScheduleTest : public QObject {
    Q_OBJECT

private slots:
    void scheduleTable()
    {
        struct Case {
            const char* what;
            const char* frequency;
            // No value means that no check date has been stored yet, which is different from a
            // stored date with zero parts.
            std::optional<CheckDate> last;
            CheckDate today;
            bool ask;
            bool storesToday;
        };
        // Months and years are added to the date's fields and the excess days carry over: 31
        // January 2026 plus a month is 31 February, which becomes 3 March, so 2 March is still too
        // early. Likewise 29 February 2024 plus a year falls on 1 March 2025. Month 13 of 2026
        // reads as January 2027, making 15 February 2027 the due date. Frequency texts match by
        // case, and an unknown or empty one is due even on the same day.
        const Case cases[] = {
            {"first run stores today", "Weekly", std::nullopt, {2026, 3, 10}, false, true},
            {"first run stores today even with Never", "Never", std::nullopt, {2026, 3, 10}, false, true},
            {"six days", "Weekly", CheckDate{2026, 3, 10}, {2026, 3, 16}, false, false},
            {"seven days", "Weekly", CheckDate{2026, 3, 10}, {2026, 3, 17}, true, true},
            {"seven days over the year's end", "Weekly", CheckDate{2026, 12, 28}, {2027, 1, 4}, true, true},
            {"15 March, 14 April", "Monthly", CheckDate{2026, 3, 15}, {2026, 4, 14}, false, false},
            {"15 March, 15 April", "Monthly", CheckDate{2026, 3, 15}, {2026, 4, 15}, true, true},
            {"15 December, 14 January", "Monthly", CheckDate{2026, 12, 15}, {2027, 1, 14}, false, false},
            {"15 December, 15 January", "Monthly", CheckDate{2026, 12, 15}, {2027, 1, 15}, true, true},
            {"31 January carries to 3 March", "Monthly", CheckDate{2026, 1, 31}, {2026, 3, 2}, false, false},
            {"31 January, 3 March", "Monthly", CheckDate{2026, 1, 31}, {2026, 3, 3}, true, true},
            {"29 February, 28 February", "Yearly", CheckDate{2024, 2, 29}, {2025, 2, 28}, false, false},
            {"29 February, 1 March", "Yearly", CheckDate{2024, 2, 29}, {2025, 3, 1}, true, true},
            {"a year less a day", "Yearly", CheckDate{2025, 6, 10}, {2026, 6, 9}, false, false},
            {"unknown text on the same day", "weekly", CheckDate{2026, 3, 10}, {2026, 3, 10}, true, true},
            {"empty text", "", CheckDate{2026, 3, 10}, {2026, 3, 10}, true, true},
            {"Never, years later", "Never", CheckDate{2020, 1, 1}, {2026, 3, 10}, false, false},
            {"lost day and year are long past", "Weekly", CheckDate{0, 3, 0}, {2026, 3, 10}, true, true},
            {"month out of range carries", "Monthly", CheckDate{2026, 13, 15}, {2027, 2, 14}, false, false},
            {"a stored date in the future", "Weekly", CheckDate{2030, 1, 1}, {2026, 3, 10}, false, false},
        };
        for (const Case& c : cases) {
            const ui::ScheduleDecision decision = ui::DecideVersionCheck(c.today, c.last, c.frequency);
            // All cases share one test function, so the case text is passed along to show which
            // one failed; the first failure ends the function.
            QVERIFY2(decision.ask == c.ask, c.what);
            QVERIFY2(decision.store.has_value() == c.storesToday, c.what);
            // The date may be read only when there is one; a stored date must be today, not the
            // computed due date.
            if (decision.store)
                QVERIFY2(*decision.store == c.today, c.what);
        }
    }

    // A due question stores today whatever the answer; the box stores "Never" unless Cancel ended it.
    void answersToTheQuestion()
    {
        struct Case {
            const char* what;
            AskAnswer answer;
            bool windowOpens;
            const char* frequencyAfter;
        };
        // In each answer the first value is false only for Cancel, the second is the button, 1 for
        // Yes and 2 for No, and the third is the do-not-ask-again tick.
        const Case cases[] = {
            {"Yes", {true, 1, false}, true, "Weekly"},
            {"No", {true, 2, false}, false, "Weekly"},
            {"Yes, do not ask again", {true, 1, true}, true, "Never"},
            {"No, do not ask again", {true, 2, true}, false, "Never"},
            {"Cancel with the box ticked", {false, 0, false}, false, "Weekly"},
        };
        for (const Case& c : cases) {
            // A new directory per case keeps a "Never" stored by one case from silencing the next.
            // It is declared before the settings so that it outlives the store whose file it
            // holds.
            TempDir dir;
            SettingsStore settings(dir.File("Quillet.conf"));
            // The last check is 1 March and the run below is on 20 March, 19 days later, so the
            // question is due. No frequency is set, which makes "Weekly" the expected default.
            settings.WriteNumber("lstVerChkM", 3);
            settings.WriteNumber("lstVerChkD", 1);
            settings.WriteNumber("lstVerChkY", 2026);
            std::vector<AskRequest> questions;
            int windows = 0;
            const auto ask = [&](const AskRequest& request) {
                questions.push_back(request);
                return c.answer;
            };
            ui::RunScheduledVersionCheck(settings, {2026, 3, 20}, ask, [&] { ++windows; });

            // The count is checked first because the lines below index the first question.
            QVERIFY2(questions.size() == 1, c.what);
            QCOMPARE(questions[0].title, std::string("Check for new version"));
            QCOMPARE(questions[0].question, std::string("Do you want to check for a new version of Quillet?"));
            QCOMPARE(questions[0].firstButton, std::string("&Yes"));
            QCOMPARE(questions[0].secondButton, std::string("&No"));
            QVERIFY2(windows == (c.windowOpens ? 1 : 0), c.what);
            QVERIFY2(settings.CheckForNewVersion() == c.frequencyAfter, c.what);
            // The date must move to 20 March for No and Cancel as well. A missing number also
            // fails here, since an empty optional never equals a value.
            QVERIFY2(settings.ReadNumber("lstVerChkM") == 3u && settings.ReadNumber("lstVerChkD") == 20u &&
                         settings.ReadNumber("lstVerChkY") == 2026u,
                     c.what);

            // The next start, a day later, asks again only while the interval has not been turned off.
            ui::RunScheduledVersionCheck(settings, {2026, 3, 21}, ask, [&] { ++windows; });
            // The count stays at one for every case: under "Weekly" only one day has passed since
            // 20 March, and under "Never" nothing is due.
            QVERIFY2(questions.size() == 1, c.what);
        }
    }

    void firstRunWritesTheDateAndAsksNothing()
    {
        TempDir dir;
        SettingsStore settings(dir.File("Quillet.conf"));
        // An unknown frequency is due at once when a date is stored, so this shows that a missing
        // date takes precedence: today is recorded and nobody is asked.
        settings.SetCheckForNewVersion("whenever");
        int asked = 0;
        ui::RunScheduledVersionCheck(
            settings, {2026, 7, 4},
            [&](const AskRequest&) {
                ++asked;
                // The callback needs a return value to compile, but the test expects it never to
                // run.
                return AskAnswer{};
            },
            [] {});
        QCOMPARE(asked, 0);
        QCOMPARE(settings.ReadNumber("lstVerChkM"), std::optional<std::uint32_t>(7));
        QCOMPARE(settings.ReadNumber("lstVerChkD"), std::optional<std::uint32_t>(4));
        QCOMPARE(settings.ReadNumber("lstVerChkY"), std::optional<std::uint32_t>(2026));
    }

    // The window asks through its question dialog when it is first shown, a week after the last check.
    void windowAsksOnFirstShowing()
    {
        // Exactly seven days is the shortest gap at which a weekly check is due. The window uses
        // the real clock, so the date is derived from today instead of being fixed.
        const QDate lastWeek = QDate::currentDate().addDays(-7);
        TestWindow w([&](SettingsStore& settings) {
            settings.WriteNumber("lstVerChkM", lastWeek.month());
            settings.WriteNumber("lstVerChkD", lastWeek.day());
            settings.WriteNumber("lstVerChkY", lastWeek.year());
        });
        // The answer must be in place before the window is shown, because the question comes up
        // during that call. It is No with the box ticked, so "Never" is expected afterwards.
        w.answers.ask = {true, 2, true};
        w->ShowFirstTime();
        QCOMPARE(w.answers.questions.size(), std::size_t(1));
        QCOMPARE(w.answers.questions[0].title, std::string("Check for new version"));
        QCOMPARE(TheApp().Settings().CheckForNewVersion(), std::string("Never"));
        // Checking the day alone is enough to prove the date was rewritten, since two dates seven
        // days apart cannot share a day of the month.
        QCOMPARE(TheApp().Settings().ReadNumber("lstVerChkD"),
                 std::optional<std::uint32_t>(QDate::currentDate().day()));
    }
};

} // namespace quillet::test

// The test class with Q_OBJECT is defined in this source file, so its moc output has to be
// included here, after the class.
QUILLET_UI_TEST_MAIN(quillet::test::VersionScheduleTest)
#include "test_versionschedule.moc"
