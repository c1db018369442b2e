// SPDX-License-Identifier: GPL-3.0-or-later
// The window's commands: context menus and their greying, removing rows, deleting a set's files,
// details, the monitor-directory history and the Go button's question.
#include "support/tempdir.h"
#include "ui/helpdocument.h"
#include "ui/rowmenu.h"
#include "uitest.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QPushButton>
#include <QTreeView>

namespace quillet::test {

class WindowCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void contextMenuGreying()
    {
        using Kind = ui::RowMenu::Kind;
        struct Case {
            const char* what;
            std::vector<int> selected;
            bool onRow;
            bool busyRow; // row 2 is being processed
            Kind kind;
            bool rescan, details, deleteFiles, remove;
        };
        // Rows: 0 done, 1 verified, 2 waiting, 3 archive whose files were deleted, 4 PAR set likewise.
        const Case cases[] = {
            {"background", {}, false, false, Kind::Background, true, true, true, true},
            {"finished row", {0}, true, false, Kind::Single, true, true, true, true},
            {"verified row", {1}, true, false, Kind::Single, true, true, true, true},
            {"waiting row", {2}, true, false, Kind::Single, false, false, true, true},
            {"deleted archive", {3}, true, false, Kind::Single, true, true, true, true},
            {"deleted PAR set", {4}, true, false, Kind::Single, true, true, false, true},
            {"two rows", {0, 1}, true, false, Kind::Multiple, true, true, true, true},
            {"two rows, one waiting", {0, 2}, true, false, Kind::Multiple, false, false, true, true},
            {"a row elsewhere busy", {0}, true, true, Kind::Single, false, true, true, true},
            {"the busy row", {2}, true, true, Kind::Single, false, false, false, false},
            {"busy among many", {0, 1, 2}, true, true, Kind::Multiple, false, false, false, false},
        };
        for (const Case& c : cases) {
            TestWindow w;
            w.AddRow("a.par2", "Done", StatusFinished);
            w.AddRow("b.par2", "Verified", StatusVerified);
            w.AddRow("c.par2", c.busyRow ? "Repairing" : "Waiting", StatusPending, c.busyRow);
            w.AddRow("d.part1.rar", "Done", StatusFinished);
            w.AddRow("e.par2", "Done", StatusFinished);
            w.List().Set(3).filesDeleted = true;
            w.List().Set(4).filesDeleted = true;
            w.Select(c.selected);
            const ui::RowMenu menu = w->MenuAt(c.onRow ? c.selected.front() : -1);
            QVERIFY2(menu.kind == c.kind, c.what);

            // The menu as shown: which items it has and which are greyed.
            std::unique_ptr<QMenu> shown(w->BuildMenu(menu));
            std::map<QString, bool> items;
            for (QAction* action : shown->actions()) {
                if (!action->isSeparator())
                    items[action->objectName()] = action->isEnabled();
            }
            std::map<QString, bool> expected = {{"removeDoneAction", true}};
            if (c.kind != Kind::Background) {
                expected["openFolderAction"] = true;
                expected["deleteFilesAction"] = c.deleteFiles;
                expected["removeAction"] = c.remove;
            }
            if (c.kind == Kind::Single) {
                expected["detailsAction"] = c.details;
                expected["rescanAction"] = c.rescan;
            }
            QVERIFY2(items == expected, c.what);
        }
        TestWindow empty;
        QVERIFY(empty->MenuAt(-1).kind == Kind::None);
    }

    void removeLeavesARowInProgress()
    {
        TestWindow w;
        w.AddRow("a.par2", "Repairing", StatusPending, true);
        w.AddRow("b.par2", "Done", StatusFinished);
        w.AddRow("c.par2", "Done", StatusFinished);
        w.Select({0, 1});
        w.answers.yes = false;
        w->RemoveSelected();
        QCOMPARE(w.List().Count(), 3);
        w.answers.yes = true;
        w->RemoveSelected();
        QCOMPARE(w.Keys(), (std::vector<std::string>{"a.par2", "c.par2"}));
        w.Select({1});
        w->RemoveSelected();
        QCOMPARE(w.answers.confirmations,
                 (std::vector<std::string>{"Are you sure you want to remove these items?",
                                           "Are you sure you want to remove these items?",
                                           "Are you sure you want to remove this file item?"}));
        QCOMPARE(w.Keys(), std::vector<std::string>{"a.par2"});
    }

    void removeDoneKeepsOtherRows()
    {
        TestWindow w;
        for (const char* status : {"Done", "Failed Verification", "Already Verified", "Done."})
            w.AddRow(std::string(status) + ".par2", status, StatusFinished);
        w.answers.yes = false;
        w->RemoveDone();
        QCOMPARE(w.List().Count(), 4);
        w.answers.yes = true;
        w->RemoveDone();
        QCOMPARE(w.Keys(), (std::vector<std::string>{"Failed Verification.par2", "Done..par2"}));
        QCOMPARE(w.answers.confirmations.back(), std::string("Are you sure you want to remove all done items?"));
    }

    void deleteKeyAndSelectAll()
    {
        TestWindow w;
        w->show();
        w.AddRow("a.par2", "Repairing", StatusPending, true);
        w.AddRow("b.par2", "Done", StatusFinished);
        w.AddRow("c.par2", "Done", StatusFinished);
        w->List()->setFocus();
        QTest::keyClick(w->List(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w->SelectedRows(), (std::vector<int>{0, 1, 2}));
        QTest::keyClick(w->List(), Qt::Key_Delete);
        QVERIFY2(w.answers.confirmations.empty(), "a row being processed is not offered for removal");
        QCOMPARE(w.List().Count(), 3);
        w.Select({2, 1});
        QTest::keyClick(w->List(), Qt::Key_Delete);
        QCOMPARE(w.answers.confirmations, std::vector<std::string>{"Are you sure you want to remove this item?"});
        QCOMPARE(w.Keys(), (std::vector<std::string>{"a.par2", "c.par2"}));
    }

    // The files go on a real delete run, which removes the row when it has ended.
    void deleteFilesOnAnArchiveAndAParRow()
    {
        TempDir dir;
        const std::string d = dir.Path();
        for (const char* name : {"m.par2", "m.vol0+1.par2", "m.avi", "r.part1.rar", "r.part2.rar", "r.sfv", "r.nfo"})
            WriteFile(d + name, "x");
        TestWindow w;
        TheApp().Settings().SetUseRecycleBin(false);
        w->ShowFirstTime();
        const int par = w.AddRow("m.par2", "Done", StatusFinished, false, d);
        w.List().Set(par).companionFiles = {d + "m.vol0+1.par2"};
        w.List().Set(par).memberFiles = {d + "m.avi"};
        const int rar = w.AddRow("r.part1.rar", "Failed Extraction", StatusFinished, false, d);
        w.List().Set(rar).companionFiles = {d + "r.sfv"};
        w.List().Set(rar).memberFiles = {d + "r.part1.rar", d + "r.part2.rar"};
        w.Select({0, 1});
        w->DeleteFiles();
        QCOMPARE(w.answers.confirmations,
                 std::vector<std::string>{"Are you sure you want to delete all files in these file sets?"});
        QTRY_COMPARE_WITH_TIMEOUT(w.List().Count(), 0, 20000);
        for (const char* gone : {"m.par2", "m.vol0+1.par2", "r.part1.rar", "r.part2.rar", "r.sfv"})
            QVERIFY2(!Exists(d + gone), gone);
        QVERIFY2(Exists(d + "m.avi"), "a recovery set's data files stay");
        QVERIFY2(Exists(d + "r.nfo"), "files of no set stay");
    }

    void detailsOnDoubleClickOnlyForHandledRows()
    {
        TestWindow w;
        w->resize(640, 400);
        w->show();
        w.AddRow("new.par2", "Waiting", StatusPending);
        w.AddRow("checked.par2", "Verified", StatusVerified);
        w.AddRow("done.par2", "Done", StatusFinished);
        w.List().AppendToDetails(1, "line one");
        for (int row = 0; row < 3; ++row) {
            const QRect cell = w->List()->visualRect(w->List()->model()->index(row, 0));
            QTest::mouseClick(w->List()->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(w->List()->viewport(), Qt::LeftButton, {}, cell.center());
        }
        QCOMPARE(w.answers.details, (std::vector<std::string>{"checked.par2|line one", "done.par2|"}));
    }

    void openContainingFolders()
    {
        TestWindow w;
        w.AddRow("a.par2", "Done", StatusFinished, false, "/data/a/");
        w.AddRow("b.par2", "Done", StatusFinished, false, "/data/b/");
        w.Select({0, 1});
        w->OpenContainingFolders();
        QCOMPARE(w.answers.opened, (std::vector<std::string>{"/data/a/", "/data/b/"}));
    }

    void historyRules()
    {
        TempDir dir;
        for (const char* sub : {"Movies", "music", "Mus", "books"})
            std::filesystem::create_directories(dir.Path() + sub);
        TestWindow again([&](SettingsStore& settings) {
            settings.WriteHistory({dir.Path() + "music", dir.Path() + "Movies"});
            settings.SetDoneScan("Do Nothing");
            settings.SetAskVerifyOnly(false);
        });
        again->ShowFirstTime();
        auto* box = again->findChild<QComboBox*>("monitorDirBox");
        QVERIFY(box);
        const auto entries = [&] {
            std::vector<std::string> list;
            for (int i = 0; i < box->count(); ++i)
                list.push_back(box->itemText(i).toStdString().substr(dir.Path().size()));
            return list;
        };
        QCOMPARE(entries(), (std::vector<std::string>{"Movies", "music"}));

        // A prefix of an entry is not added; a new directory is, in its sorted place, and saved.
        box->setEditText(QString::fromStdString(dir.Path() + "Mus"));
        again->Go();
        auto* go = again->findChild<QPushButton*>("goButton");
        QCOMPARE(go->text(), QString("&Pause"));
        QTRY_VERIFY_WITH_TIMEOUT(again->GetSession().PassOver(), 20000);
        QCOMPARE(entries(), (std::vector<std::string>{"Movies", "music"}));
        box->setEditText(QString::fromStdString(dir.Path() + "books"));
        again->GetSession().GetController().OnGo(); // back to idle is not needed: a pass is over
        QTRY_VERIFY_WITH_TIMEOUT(again->GetSession().PassOver(), 20000);
        QCOMPARE(entries(), (std::vector<std::string>{"books", "Movies", "music"}));
        QCOMPARE(TheApp().Settings().ReadHistory().size(), std::size_t(3));
        QCOMPARE(TheApp().Settings().MonitorDir(), dir.Path() + "books");

        // Clearing asks first and keeps the edit text.
        again.answers.yes = false;
        again->ClearHistory();
        QCOMPARE(box->count(), 3);
        again.answers.yes = true;
        again->ClearHistory();
        QCOMPARE(box->count(), 0);
        QVERIFY(TheApp().Settings().ReadHistory().empty());
        QCOMPARE(box->currentText().toStdString(), dir.Path() + "books");
        QCOMPARE(again.answers.confirmations.back(),
                 std::string("Are you sure you want to remove all items from the Monitor Directory history?"));
    }

    void browseReplacesTheText()
    {
        TestWindow w;
        auto* box = w->findChild<QComboBox*>("monitorDirBox");
        box->setEditText("/old");
        w->Browse();
        QCOMPARE(box->currentText(), QString("/old"));
        w.answers.folder = "/new/place";
        w->Browse();
        QCOMPARE(box->currentText(), QString("/new/place"));
        QCOMPARE(w->GetSession().MonitorBox().Text(), std::string("/new/place"));
    }

    // Go asks whether to verify only: Cancel starts nothing, the answer and "do not ask" are kept.
    void verifyOnlyQuestion()
    {
        struct Case {
            AskAnswer answer;
            bool started;
            bool verifyOnly;
            bool askedAgain;
        };
        const Case cases[] = {
            {{false, 0, false}, false, false, true},
            {{true, 1, false}, true, true, true},
            {{true, 2, true}, true, false, false},
        };
        TempDir dir;
        for (const Case& c : cases) {
            TestWindow w;
            TheApp().Settings().SetDoneScan("Do Nothing");
            w.answers.ask = c.answer;
            w->ShowFirstTime();
            w->findChild<QComboBox*>("monitorDirBox")->setEditText(QString::fromStdString(dir.Path()));
            w->findChild<QPushButton*>("goButton")->click();
            QCOMPARE(w.answers.questions.size(), std::size_t(1));
            QCOMPARE(w.answers.questions[0].question,
                     std::string("Do you want to verify files only?\nSelect No to repair and extract files also."));
            const ControllerState state = w->GetSession().GetController().State();
            QCOMPARE(state != ControllerState::Idle, c.started);
            QCOMPARE(w->GetSession().GetController().VerifyOnly(), c.verifyOnly);
            QCOMPARE(TheApp().Settings().AskVerifyOnly(), c.askedAgain);
            if (c.started)
                QTRY_VERIFY_WITH_TIMEOUT(w->GetSession().PassOver(), 20000);
        }
    }

    void helpPageLookup()
    {
        TempDir start;
        TempDir prefix;
        const std::string program = prefix.Path() + "bin";
        std::filesystem::create_directories(program);
        QCOMPARE(ui::FindHelpDocument(start.Path(), program), std::string());
        std::filesystem::create_directories(program + "/help");
        WriteFile(program + "/help/help.html", "beside");
        QCOMPARE(ui::FindHelpDocument(start.Path(), program), program + "/help/help.html");
        std::filesystem::create_directories(prefix.Path() + "share/quillet/help");
        WriteFile(prefix.Path() + "share/quillet/help/help.html", "installed");
        QCOMPARE(ReadFile(ui::FindHelpDocument(start.Path(), program)), std::string("installed"));
        std::filesystem::create_directories(start.Path() + "help");
        WriteFile(start.Path() + "help/help.html", "local");
        QCOMPARE(ui::FindHelpDocument(start.Path(), program), start.Path() + "help/help.html");
    }

    void droppingFoldersTakesTheFirst()
    {
        TestWindow w;
        w->show();
        auto* box = w->findChild<QComboBox*>("monitorDirBox");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile("/data/first"), QUrl::fromLocalFile("/data/second")});
        const QPoint at = box->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box, &drop);
        QCOMPARE(box->currentText(), QString("/data/first"));
        QCOMPARE(w->GetSession().MonitorBox().Text(), std::string("/data/first"));
    }

    void escapeEndsTheProgram()
    {
        TestWindow w;
        w->ShowFirstTime();
        QVERIFY(w->isVisible());
        QTest::keyClick(w.window.get(), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
        QVERIFY2(TheApp().Settings().ReadNumber("MainWidth"), "the placement is kept as the program ends");
    }

    void controlsAreNamedForAssistiveTools()
    {
        TestWindow w;
        for (const char* name : {"monitorDirBox", "browseButton", "clearHistoryButton", "setList", "goButton",
                                 "closeButton", "optionsButton", "helpButton", "aboutButton", "statusText"}) {
            auto* widget = w->findChild<QWidget*>(name);
            QVERIFY2(widget, name);
            QVERIFY2(!widget->accessibleName().isEmpty(), name);
        }
        QVERIFY(w->findChild<QWidget*>("optionsButton")->isEnabled());
        QVERIFY(w->findChild<QWidget*>("aboutButton")->isEnabled());
        QCOMPARE(w->findChild<QLabel*>("statusText")->text(), QString("Press Go to Process"));
        QVERIFY(w->findChild<QPushButton*>("goButton")->isDefault());
    }
};

} // namespace quillet::test

QUILLET_UI_TEST_MAIN(quillet::test::WindowCommandsTest)
#include "test_windowcommands.moc"
