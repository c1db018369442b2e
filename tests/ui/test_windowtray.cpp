// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon: its menu and Go item, the tooltip, the animation, when the window goes to the tray
// and comes back, and the notifications given while it is there.
#include "support/fakenotifier.h"
#include "support/tempdir.h"
#include "ui/trayanimation.h"
#include "ui/trayicon.h"
#include "ui/traymenu.h"
#include "ui/traynotifier.h"
#include "uitest.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <filesystem>

namespace quillet::test {

namespace {

// Checks the tray icon together with the window it stands for. Settings are put in place through
// the function given to TestWindow, and an availability probe decides whether a tray exists, so no
// real one is needed. The tests then minimise, close or end the window, or trigger items of the
// tray's menu, and compare whether the window is visible, in the tray and shown there as an icon.
// Notices go to fake notifiers whose logs tell which way they were sent, the desktop or the tray.
QStringList MenuTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Looks the action up by object name, so a changed menu text does not matter. The result is null
// if the menu has no such action, and callers that trigger it rely on it being there.
QAction* TrayAction(ui::MainWindow* window, const char* name)
{
    return window->Tray().Menu()->findChild<QAction*>(QString::fromUtf8(name));
}

// Icons have no comparison of their own, so both are rendered at 32 pixels and compared as images.
// A missing icon also gives false, so a negated result means "another picture" only where the icon
// is known to exist.
bool ShowsProgramIcon(ui::MainWindow* window)
{
    const auto* icon = window->findChild<QSystemTrayIcon*>(QStringLiteral("trayIcon"));
    return icon && icon->icon().pixmap(32).toImage() == ui::ProgramIcon().pixmap(32).toImage();
}

void TrayOn(SettingsStore& settings, bool minSysTray, bool closeToTray)
{
    settings.SetMinSysTray(minSysTray);
    settings.SetCloseToTray(closeToTray);
}

} // namespace

class WindowTrayTest : public QObject {
    Q_OBJECT

private slots:
    void menuAndGoItem()
    {
        TempDir dir;
        TestWindow w([](SettingsStore& settings) {
            settings.SetDoneScan("Do Nothing");
            settings.SetAskVerifyOnly(false);
        });
        QVERIFY(!w->Tray().Shown());
        QMenu* menu = w->Tray().Menu();
        QCOMPARE(MenuTexts(menu), (QStringList{"Open &Quillet", "-", "&Go", "-", "&Options", "&About", "-", "E&xit"}));
        // Compared by pointer: the default must be the very action found by name, not one with the
        // same text.
        QCOMPARE(menu->defaultAction(), TrayAction(w.window.get(), "trayOpenAction"));
        QVERIFY(menu->defaultAction()->font().bold());

        // The Go item reads as the button does through a pass, paused and continued.
        auto* go = w->findChild<QPushButton*>(QStringLiteral("goButton"));
        QAction* trayGo = TrayAction(w.window.get(), "trayGoAction");
        // The folder is empty, so the pass has no set to work on and the Go texts are all there is
        // to follow.
        w->GetSession().MonitorBox().SetText(dir.Path());
        w->Go();
        QCOMPARE(go->text(), QStringLiteral("&Pause"));
        QCOMPARE(trayGo->text(), go->text());
        trayGo->trigger();
        QCOMPARE(go->text(), QStringLiteral("&Continue"));
        QCOMPARE(trayGo->text(), go->text());
        trayGo->trigger();
        // From here on only the agreement of the two texts is checked, not a particular wording.
        QCOMPARE(trayGo->text(), go->text());
        QTRY_VERIFY_WITH_TIMEOUT(w->GetSession().PassOver(), 20000);
        QCOMPARE(trayGo->text(), go->text());
    }

    void tooltipIsTheStatusCut()
    {
        // The limit is counted in UTF-16 units, and a character outside the basic plane takes a
        // pair of them that must not be split.
        const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
        struct Case {
            const char* what;
            QString status;
            QString tip;
        };
        // At most 127 units are kept. In the fifth case 126 letters and the pair make 128, and a
        // cut at 127 would leave half a pair, so the whole pair goes and 126 remain. In the last,
        // 125 letters and the pair make exactly 127, so the pair stays and only "ff" is lost.
        const Case cases[] = {
            {"short", "Press Go to Process", "Press Go to Process"},
            {"127", QString(127, 'a'), QString(127, 'a')},
            {"128", QString(128, 'b'), QString(127, 'b')},
            {"much longer", QString(400, 'c') + "end", QString(127, 'c')},
            {"a pair across the limit", QString(126, 'd') + smile, QString(126, 'd')},
            {"a pair before the limit", QString(125, 'e') + smile + "ff", QString(125, 'e') + smile},
        };
        TestWindow w;
        for (const Case& c : cases) {
            w->SetStatusText(c.status.toStdString(), false);
            QVERIFY2(w->Tray().Tip() == c.tip, c.what);
            // Only the tooltip is cut; the label in the window keeps the full status.
            QVERIFY2(w->findChild<QLabel*>(QStringLiteral("statusText"))->text() == c.status, c.what);
        }
    }

    void animationOrder()
    {
        ui::TrayAnimation animation(4);
        // Advances the animation and notes what is shown after each tick, so a result leaves out
        // the state before the first one.
        const auto ticks = [&](int count) {
            std::vector<int> shown;
            for (int i = 0; i < count; ++i) {
                animation.Tick();
                shown.push_back(animation.Shown());
            }
            return shown;
        };
        QVERIFY(animation.Start());
        QCOMPARE(animation.Shown(), ui::TrayAnimation::kProgramIcon);
        QVERIFY(!animation.Start()); // before the first frame change: ignored
        // The program icon takes the place of frame 0 at the start, so the first tick shows frame
        // 1. After frame 3 the count wraps to 0.
        QCOMPARE(ticks(5), (std::vector<int>{1, 2, 3, 0, 1}));
        QVERIFY(animation.Start()); // after it: from the beginning
        QCOMPARE(animation.Shown(), ui::TrayAnimation::kProgramIcon);
        QCOMPARE(ticks(2), (std::vector<int>{1, 2}));
        animation.End();
        QCOMPARE(animation.Shown(), ui::TrayAnimation::kProgramIcon);
        // Ticks that arrive after the end change nothing: the program icon's value, -1, stays.
        QCOMPARE(ticks(2), (std::vector<int>{-1, -1}));
        // Ended before its first frame, it starts again at once.
        QVERIFY(animation.Start());
        animation.End();
        QVERIFY(animation.Start());
        QCOMPARE(ticks(1), (std::vector<int>{1}));
    }

    void animationRunsWhileProcessing()
    {
        TestWindow w;
        // This also proves that the icon can be found, which the negated checks below depend on.
        QVERIFY(ShowsProgramIcon(w.window.get()));
        w->SetStatusText("Processing", true);
        QVERIFY(w->Tray().AnimationTimerActive());
        std::set<int> seen;
        // Each poll adds the frame now shown and then tests the size, so the wait ends once four
        // different values have been seen. The outer parentheses keep the comma from splitting the
        // macro's arguments.
        QTRY_VERIFY_WITH_TIMEOUT((seen.insert(w->Tray().Animation().Shown()), seen.size() >= 4), 5000);
        QVERIFY(!ShowsProgramIcon(w.window.get()));
        for (const char* status : {"Paused", "Press Go to Process"}) {
            w->SetStatusText("Processing", true);
            // Waits until a frame has replaced the program icon, so that its return below is a
            // real change.
            QTRY_VERIFY_WITH_TIMEOUT(!ShowsProgramIcon(w.window.get()), 5000);
            w->SetStatusText(status, false);
            QVERIFY2(!w->Tray().AnimationTimerActive(), status);
            QVERIFY2(ShowsProgramIcon(w.window.get()), status);
            // Three frame delays give a late tick time to show itself; it must not put a frame
            // back over the program icon.
            QTest::qWait(3 * ui::TrayIcon::kFrameDelayMs);
            QVERIFY2(ShowsProgramIcon(w.window.get()), status);
        }
    }

    void minimiseAndCloseRules()
    {
        enum class Leave { Minimise, CloseBox, CloseButton, Escape };
        enum class Outcome { Tray, Minimised, Ended };
        struct Case {
            const char* what;
            // Whether a tray exists is part of each case, since both settings lose their effect
            // without one.
            bool minSysTray, closeToTray, available;
            Leave leave;
            Outcome outcome;
        };
        // Minimising goes to the tray when minSysTray is on and a tray is available. Closing needs
        // closeToTray as well, and the three ways to close follow the same rule. With either
        // setting off or no tray, closing ends the program, while minimising falls back to an
        // ordinary minimised window.
        const Case cases[] = {
            {"minimise to tray", true, false, true, Leave::Minimise, Outcome::Tray},
            {"minimise, tray off", false, true, true, Leave::Minimise, Outcome::Minimised},
            {"minimise, no tray", true, true, false, Leave::Minimise, Outcome::Minimised},
            {"close box to tray", true, true, true, Leave::CloseBox, Outcome::Tray},
            {"Close button to tray", true, true, true, Leave::CloseButton, Outcome::Tray},
            {"Escape to tray", true, true, true, Leave::Escape, Outcome::Tray},
            {"close, only minimise to tray", true, false, true, Leave::CloseBox, Outcome::Ended},
            {"close, tray off", false, true, true, Leave::CloseButton, Outcome::Ended},
            {"close, no tray", true, true, false, Leave::Escape, Outcome::Ended},
        };
        for (const Case& c : cases) {
            TestWindow w([&](SettingsStore& settings) { TrayOn(settings, c.minSysTray, c.closeToTray); });
            // Set before the window is shown, so the rule already sees this answer when the window
            // is left. The case outlives the window, which makes the reference sound.
            w->Tray().SetAvailabilityProbe([&c] { return c.available; });
            w->show();
            switch (c.leave) {
            case Leave::Minimise:
                w->showMinimized();
                break;
            case Leave::CloseBox:
                w->close();
                break;
            case Leave::CloseButton:
                w->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
                break;
            case Leave::Escape:
                QTest::keyClick(w.window.get(), Qt::Key_Escape);
                break;
            }
            // Lets the event loop deliver the change of window state before the outcome is read.
            QTest::qWait(20);
            const bool tray = c.outcome == Outcome::Tray;
            QVERIFY2(w->Tray().InTray() == tray, c.what);
            QVERIFY2(w->Tray().Shown() == tray, c.what);
            // Qt still counts a minimised window as visible, so only that outcome gives true; in
            // the tray or after the end the window is hidden.
            QVERIFY2(w->isVisible() == (c.outcome == Outcome::Minimised), c.what);
            if (!tray)
                continue;
            // Back by the icon's default action: shown, not minimised, the icon gone.
            w->RunTrayCommand(ui::TrayCommand::Open);
            QVERIFY2(w->isVisible() && !w->isMinimized(), c.what);
            QVERIFY2(!w->Tray().InTray() && !w->Tray().Shown(), c.what);
        }
    }

    // A question open as the user minimises the window keeps the program reachable: the window is
    // only minimised (an XEmbed tray icon takes no click while a dialog is modal), the question
    // blocks the window alone, and a dialog that was hidden with a window in the tray comes back
    // in front with it.
    void aModalDialogKeepsTheProgramReachable()
    {
        TestWindow w([](SettingsStore& settings) { TrayOn(settings, true, true); });
        w->Tray().SetAvailabilityProbe([] { return true; });
        w->show();
        // The box lives on the stack but has the window as parent. Declared after the window's
        // holder, it is destroyed first and leaves its parent, which would otherwise try to delete
        // it.
        QMessageBox box(QMessageBox::Question, "Quillet", "A password is needed", QMessageBox::Ok, w.window.get());
        // As exec() shows it (its nested loop would end at once here, after a test that ended the
        // program's loop).
        box.setAttribute(Qt::WA_ShowModal, true);
        box.show();
        // The attribute alone would make the box application modal and block the program's other
        // windows too. Window modality blocks only the window it belongs to, which the click below
        // depends on.
        QCOMPARE(box.windowModality(), Qt::WindowModal);
        // The tray's icon on X11 is a window of its own, outside the main window: it still takes a click.
        QPushButton elsewhere(QStringLiteral("icon"));
        elsewhere.show();
        QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
        QSignalSpy clicked(&elsewhere, &QPushButton::clicked);
        // Through the window, as the platform delivers it: a click sent to the widget skips the modal check.
        QTest::mouseClick(elsewhere.windowHandle(), Qt::LeftButton, {}, elsewhere.rect().center());
        QCOMPARE(clicked.count(), 1);
        elsewhere.hide();
        w->showMinimized();
        QTest::qWait(50);
        QVERIFY(!w->Tray().InTray());
        QVERIFY(w->isMinimized());
        // Closing follows the same restraint as minimising: with the question open the window
        // stays out of the tray, although both settings are on.
        w->CloseWindow();
        QVERIFY(!w->Tray().InTray());
        box.hide();

        // In the tray before the question came: the tray's menu brings both back.
        w->showNormal();
        w->CloseWindow();
        QVERIFY(w->Tray().InTray());
        box.show();
        w->Tray().HideWindowToTray(); // as when the window manager hid the question with the window
        QMenu* menu = w->Tray().Menu();
        // popup() returns at once, where exec() would hold the test until the menu closed.
        menu->popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QAction* open = TrayAction(w.window.get(), "trayOpenAction");
        // A real click at the item's place, because triggering the action directly would pass even
        // if the menu took no mouse input.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(open).center());
        QTRY_VERIFY(w->isVisible());
        QVERIFY(box.isVisible());
        // Being visible is not enough: the question must again be the dialog that holds the input.
        QCOMPARE(QApplication::activeModalWidget(), &box);
        box.hide();
    }

    void windowComesBackWhenTheTrayGoes()
    {
        TestWindow w([](SettingsStore& settings) { TrayOn(settings, true, true); });
        bool available = true;
        w->Tray().SetAvailabilityProbe([&] { return available; });
        w->show();
        w->CloseWindow();
        // Waits longer than one watch period with the tray still there, to show that the watch
        // alone does not bring the window back.
        QTest::qWait(ui::TrayIcon::kTrayWatchMs + 200);
        QVERIFY(w->Tray().InTray());
        // The probe reads this variable by reference, so the next look at the tray finds it gone.
        available = false;
        QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 5000);
        QVERIFY(!w->Tray().InTray() && !w->Tray().Shown());
    }

    void exitSkipsTheCloseRule()
    {
        TestWindow w([](SettingsStore& settings) { TrayOn(settings, true, true); });
        w->Tray().SetAvailabilityProbe([] { return true; });
        w->show();
        w->CloseWindow();
        QVERIFY(w->Tray().InTray());
        // Close to tray is on and the window is already there, yet Exit has to end the program and
        // take the icon away.
        TrayAction(w.window.get(), "trayExitAction")->trigger();
        QVERIFY(!w->isVisible());
        QVERIFY(!w->Tray().Shown());
        w->CloseWindow(); // an ended program does not go to the tray
        QVERIFY(!w->Tray().Shown());
    }

    void optionsFromTheTray()
    {
        struct Case {
            const char* what;
            bool turnOff, ok, back;
        };
        // The window comes back only when the options were accepted and the tray was turned off.
        // The last case changes the setting too but answers Cancel, so the window has to stay in
        // the tray.
        const Case cases[] = {
            {"OK with the tray turned off", true, true, true},
            {"OK with the tray kept", false, true, false},
            {"Cancel", true, false, false},
        };
        for (const Case& c : cases) {
            TestWindow w([](SettingsStore& settings) { TrayOn(settings, true, false); });
            w->Tray().SetAvailabilityProbe([] { return true; });
            int runs = 0;
            // Stands in for the options dialog: it counts its calls, and changes the setting
            // before it returns, as accepted options would already be stored by then.
            w.answers.options = [&] {
                ++runs;
                if (c.turnOff)
                    TheApp().Settings().SetMinSysTray(false);
                return c.ok;
            };
            w->show();
            w->showMinimized();
            QTRY_VERIFY2(w->Tray().InTray(), c.what);
            TrayAction(w.window.get(), "trayOptionsAction")->trigger();
            QCOMPARE(runs, 1);
            QVERIFY2(w->Tray().InTray() == !c.back, c.what);
            QVERIFY2(w->Tray().Shown() == !c.back, c.what);
            QVERIFY2(w->isVisible() == c.back, c.what);
        }
    }

    void passwordNoticeOnlyFromTheTray()
    {
        const std::string prompt = "Enter password (will not be echoed) for a.rar";
        struct Case {
            const char* what;
            bool inTray, notify, desktopFails;
            std::vector<std::string> desktop, tray;
        };
        // The fake notifier's log joins title and text with a bar.
        const std::string notice = "A password is needed|" + prompt;
        // A notice needs both the window in the tray and Notify turned on. When the desktop
        // service fails, its attempt is still logged and the same notice goes to the tray as well,
        // so both lists hold it.
        const Case cases[] = {
            {"window shown", false, true, false, {}, {}},
            {"in the tray", true, true, false, {notice}, {}},
            {"in the tray, Notify off", true, false, false, {}, {}},
            {"no notification service", true, true, true, {notice}, {notice}},
        };
        for (const Case& c : cases) {
            TestWindow w([&](SettingsStore& settings) {
                TrayOn(settings, true, true);
                settings.SetNotify(c.notify);
            });
            w->Tray().SetAvailabilityProbe([] { return true; });
            NotifierLog desktop, tray;
            desktop.failing = c.desktopFails;
            w->SetNotifiers([&] { return MakeFakeNotifier(desktop); }, [&] { return MakeFakeNotifier(tray); });
            w->show();
            if (c.inTray)
                w->CloseWindow();
            // No password is given in any of the cases, so the call returns nothing whether or not
            // a notice was sent.
            QVERIFY2(w->AskPassword(prompt, 127) == std::nullopt, c.what);
            QVERIFY2(desktop.shown == c.desktop, c.what);
            QVERIFY2(tray.shown == c.tray, c.what);
        }
    }

    void passEndNoticeFallsBackToTheTray()
    {
        TempDir dir;
        WriteFile(dir.File("bad.bin"), "on disk");
        WriteFile(dir.File("bad.sfv"), "bad.bin 00000000\r\n");
        TestWindow w([](SettingsStore& settings) {
            TrayOn(settings, true, true);
            settings.SetDoneScan("Do Nothing");
            settings.SetAskVerifyOnly(false);
        });
        w->Tray().SetAvailabilityProbe([] { return true; });
        NotifierLog desktop, tray;
        desktop.failing = true;
        w->SetNotifiers([&] { return MakeFakeNotifier(desktop); }, [&] { return MakeFakeNotifier(tray); });
        w->ShowFirstTime();
        // Sent to the tray before the pass starts, so the window is already out of sight when the
        // pass ends.
        w->CloseWindow();
        w->GetSession().MonitorBox().SetText(dir.Path());
        w->Go();
        QTRY_VERIFY_WITH_TIMEOUT(w->GetSession().PassOver(), 20000);
        const std::vector<std::string> notice = {"1 set needs your attention.|bad.sfv: Failed Verification"};
        // The failed desktop attempt and the tray's message must carry the same text, each exactly
        // once.
        QCOMPARE(desktop.shown, notice);
        QCOMPARE(tray.shown, notice);
        // A click on it brings the window back from the tray.
        QVERIFY(w->Tray().InTray());
        QVERIFY(desktop.action);
        // The action comes from the desktop attempt, which kept it although showing the notice
        // failed.
        desktop.action();
        QVERIFY(w->isVisible() && !w->Tray().InTray());
    }

    void trayMessagesNeedAShownIcon()
    {
        TestWindow w([](SettingsStore& settings) { TrayOn(settings, true, true); });
        w->Tray().SetAvailabilityProbe([] { return true; });
        w->show();
        // A tray is available, but the window is open and its icon is not shown, so a message has
        // nothing to appear from. The notifier has to report that as a failure with a reason
        // instead of dropping the message silently.
        const auto notifier = ui::MakeTrayMessageNotifier(w->Tray());
        std::string why;
        QVERIFY(!notifier->Notify("Quillet", "1 set needs your attention.", why));
        QVERIFY(!why.empty());
    }
};

} // namespace quillet::test

QUILLET_UI_TEST_MAIN(quillet::test::WindowTrayTest)
#include "test_windowtray.moc"
