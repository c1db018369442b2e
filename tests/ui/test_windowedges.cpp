// SPDX-License-Identifier: GPL-3.0-or-later
// The window's smaller manners: what it says at start, asking before a running pass is ended, the
// keyboard, failures to open something, sorting and wrapping.
#include "platform/settingsfile.h"
#include "ui/dialogs/detailsdlg.h"
#include "uitest.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QPushButton>
#include <QSet>
#include <QTreeView>

namespace quillet::test {

class WindowEdgesTest : public QObject {
    Q_OBJECT

private slots:
    void aBadSettingIsToldOnceAtStart()
    {
        TestWindow w([](SettingsStore& settings) {
            SettingsFile(settings.Path()).WriteText("DoneScan", "Banana");
        });
        w->ShowFirstTime();
        QTRY_COMPARE(w.answers.messages.size(), std::size_t(1));
        QVERIFY(QString::fromStdString(w.answers.messages[0]).startsWith("Quillet|The setting DoneScan=\"Banana\""));
        QTest::qWait(50);
        QCOMPARE(w.answers.messages.size(), std::size_t(1));
    }

    // Close and Escape ask first while a set is processed; without close-to-tray they would end it.
    void quittingDuringAPassAsksFirst()
    {
        const char* question = "Processing is running. Quit Quillet?";
        for (const bool busy : {false, true}) {
            for (const bool yes : {false, true}) {
                TestWindow w([](SettingsStore& settings) { settings.SetCloseToTray(false); });
                w->ShowFirstTime();
                w.AddRow("a.par2", busy ? "Verifying" : "Done", busy ? StatusPending : StatusFinished, busy);
                w.answers.yes = yes;
                QTest::keyClick(w.window.get(), Qt::Key_Escape);
                QCOMPARE(w.answers.confirmations,
                         busy ? std::vector<std::string>{question} : std::vector<std::string>{});
                QCOMPARE(w->isVisible(), busy && !yes);
                if (w->isVisible()) {
                    w.answers.yes = true;
                    w->findChild<QPushButton*>("closeButton")->click();
                    QCOMPARE(w.answers.confirmations.size(), std::size_t(2));
                    QVERIFY(!w->isVisible());
                }
            }
        }
    }

    void theRowMenuOpensFromTheKeyboard()
    {
        for (const auto& [key, mods] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
            TestWindow w;
            w->ShowFirstTime();
            w.AddRow("a.sfv", "Done", StatusFinished);
            w.AddRow("b.sfv", "Done", StatusFinished);
            w->List()->setFocus();
            w->List()->setCurrentIndex(w->List()->model()->index(1, 0));
            bool opened = false;
            bool withDetails = false;
            QTimer::singleShot(0, [&] {
                if (auto* menu = w->findChild<QMenu*>("listMenu")) {
                    opened = true;
                    withDetails = menu->findChild<QAction*>("detailsAction") != nullptr;
                    menu->close();
                }
            });
            QTest::keyClick(w->List(), key, mods);
            QTRY_VERIFY(opened);
            QVERIFY(withDetails);
            QCOMPARE(w->SelectedRows(), std::vector<int>{1});
        }
    }

    void enterOnARowShowsItsDetailsNotGo()
    {
        TestWindow w;
        w->ShowFirstTime();
        w.AddRow("a.sfv", "Done", StatusFinished);
        w->List()->setFocus();
        w->List()->setCurrentIndex(w->List()->model()->index(0, 0));
        QTest::keyClick(w->List(), Qt::Key_Return);
        QCOMPARE(w.answers.details.size(), std::size_t(1));
        QVERIFY(QString::fromStdString(w.answers.details[0]).startsWith("a.sfv|"));
        QCOMPARE(w->findChild<QPushButton*>("goButton")->text(), QString("&Go")); // no pass started
    }

    void altLettersDoNotTypeIntoTheDirectory()
    {
        TestWindow w;
        w->ShowFirstTime();
        auto* edit = w->findChild<QComboBox*>("monitorDirBox")->lineEdit();
        edit->setFocus();
        edit->setText("/data");
        QTest::keyClick(edit, Qt::Key_X, Qt::AltModifier);
        QTest::keyClick(edit, Qt::Key_Y);
        QCOMPARE(edit->text(), QString("/datay"));
    }

    void everyMenuLetterIsItsOwn()
    {
        TestWindow w;
        w.AddRow("a.sfv", "Done", StatusFinished);
        w.Select({0});
        QMenu* menu = w->BuildMenu(w->MenuAt(0));
        QSet<QChar> letters;
        for (QAction* action : menu->actions()) {
            const QString text = action->text();
            const int amp = text.indexOf('&');
            if (action->isSeparator())
                continue;
            QVERIFY2(amp >= 0, qPrintable(text));
            const QChar letter = text.at(amp + 1).toLower();
            QVERIFY2(!letters.contains(letter), qPrintable(text));
            letters.insert(letter);
        }
        delete menu;
    }

    // A click on a header sorts what the view shows; the rows themselves keep their order.
    void aHeaderClickSortsTheRows()
    {
        TestWindow w;
        w->ShowFirstTime();
        w.AddRow("b.sfv", "Done", StatusFinished);
        w.AddRow("a.sfv", "Verifying", StatusPending, true);
        w.AddRow("C.sfv", "Done", StatusFinished);
        w.List().SetProgress(0, "100");
        w.List().SetProgress(1, "45.3");
        w.List().SetProgress(2, "9");
        QHeaderView* header = w->List()->header();
        const auto shown = [&](int column) {
            QStringList texts;
            for (int row = 0; row < w->List()->model()->rowCount(); ++row)
                texts << w->List()->model()->index(row, column).data().toString();
            return texts;
        };
        QCOMPARE(shown(0), QStringList({"b.sfv", "a.sfv", "C.sfv"})); // found order at first
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
        QCOMPARE(shown(0), QStringList({"a.sfv", "b.sfv", "C.sfv"}));
        QCOMPARE(w.Keys(), (std::vector<std::string>{"b.sfv", "a.sfv", "C.sfv"}));
        // The view's first row is the list's second: commands act on the right set.
        w->List()->selectionModel()->select(w->List()->model()->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCOMPARE(w->SelectedRows(), std::vector<int>{1});
        QCOMPARE(w->MenuAt(1).remove, false); // a row in progress cannot be removed
        header->setSortIndicator(2, Qt::AscendingOrder);
        QCOMPARE(shown(2), QStringList({"9", "45.3", "100"})); // progress sorts as a number
        header->setSortIndicator(-1, Qt::AscendingOrder);
        QCOMPARE(shown(0), QStringList({"b.sfv", "a.sfv", "C.sfv"})); // and the found order comes back
    }

    void theDetailsWindowWrapsLongLinesWhenAsked()
    {
        SettingsStore settings(TheApp().Settings().Path());
        for (const bool wrapped : {false, true}) {
            ui::DetailsDlg dialog(settings);
            dialog.SetDetailsText(QString(500, 'x'));
            auto* text = dialog.findChild<QPlainTextEdit*>();
            auto* wrap = dialog.findChild<QCheckBox*>("wrapLines");
            QVERIFY(text && wrap);
            QCOMPARE(wrap->isChecked(), wrapped); // the last choice is kept
            QCOMPARE(text->lineWrapMode(), wrapped ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
            wrap->setChecked(!wrapped);
            QCOMPARE(text->lineWrapMode(), !wrapped ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        }
    }

    void openingWhatNothingCanOpenSaysSo()
    {
        TestWindow w;
        w->ShowFirstTime();
        w.AddRow("a.sfv", "Done", StatusFinished, false, "/data/a/");
        w.Select({0});
        w.answers.openWorks = false;
        w->OpenContainingFolders();
        w->OpenHelp();
        QCOMPARE(w.answers.opened.size(), std::size_t(2));
        QCOMPARE(w.answers.messages.size(), std::size_t(2));
        QVERIFY(QString::fromStdString(w.answers.messages[0]).startsWith("Quillet|Could not open /data/a/"));
        QVERIFY(QString::fromStdString(w.answers.messages[1]).contains("help.html"));
        w.answers.openWorks = true;
        w->OpenHelp();
        QCOMPARE(w.answers.messages.size(), std::size_t(2));
    }
};

} // namespace quillet::test

QUILLET_UI_TEST_MAIN(quillet::test::WindowEdgesTest)
#include "test_windowedges.moc"
