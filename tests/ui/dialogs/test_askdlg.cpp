// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_askdlg.h"

#include "dialogtest.h"
#include "ui/dialogs/dialogs.h"

#include <QCheckBox>
#include <QPushButton>

using quillet::AskAnswer;
using quillet::AskRequest;
using quillet::test::Child;
using quillet::test::WhenModalOpens;

namespace {

// Drives the modal question dialog by mouse, keyboard and close, and checks the AskAnswer that
// comes back. RunAskDlg blocks until the dialog ends, so a test arms its actions with
// WhenModalOpens first; they run inside the dialog's event loop and leave what they saw in locals
// of the test. Those locals and the answer are compared after the call has returned.
const AskRequest kVerifyOnly{" Go", "Do you want to verify files only?\nSelect No to repair and extract files also.",
                             "&Yes", "&No"};

} // namespace

void AskDlgTest::answers_data()
{
    QTest::addColumn<bool>("tick");
    QTest::addColumn<QString>("ending"); // a button's object name, "escape" or "closeBox"
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<bool>("dontAskAgain");

    // A tick counts only together with an answer: the three cancelling rows tick the box and still
    // expect dontAskAgain to be false. Their 0 for the button is a filler, as answers() compares
    // the button only when ok is true.
    QTest::newRow("first") << false << "firstAnswer" << true << 1 << false;
    QTest::newRow("first ticked") << true << "firstAnswer" << true << 1 << true;
    QTest::newRow("second ticked") << true << "secondAnswer" << true << 2 << true;
    QTest::newRow("Cancel ticked") << true << "cancel" << false << 0 << false;
    QTest::newRow("Escape ticked") << true << "escape" << false << 0 << false;
    QTest::newRow("close box ticked") << true << "closeBox" << false << 0 << false;
}

void AskDlgTest::answers()
{
    QFETCH(bool, tick);
    QFETCH(QString, ending);
    QFETCH(bool, ok);
    QFETCH(int, chosen);
    QFETCH(bool, dontAskAgain);

    WhenModalOpens([&](QWidget* dialog) {
        // The tick has to come before the ending, which closes the dialog.
        if (tick)
            QTest::mouseClick(Child<QCheckBox>(dialog, "dontAskAgain"), Qt::LeftButton);
        if (ending == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (ending == "closeBox")
            dialog->close();
        else
            QTest::mouseClick(Child<QPushButton>(dialog, ending.toLatin1().constData()), Qt::LeftButton);
    });
    const AskAnswer answer = quillet::ui::RunAskDlg(nullptr, kVerifyOnly);

    QCOMPARE(answer.ok, ok);
    if (ok)
        QCOMPARE(answer.chosenButton, chosen);
    QCOMPARE(answer.dontAskAgain, dontAskAgain);
}

void AskDlgTest::secondAnswerHasTheFocusAndTabGoesBackwards()
{
    QStringList focusOrder;
    WhenModalOpens([&](QWidget* dialog) {
        // The name is noted before each Tab, so the list starts with the initial focus. The fourth
        // Tab leads from the check box back to the second answer, which Space then presses, hence
        // button 2 below.
        for (int i = 0; i < 4; ++i) {
            focusOrder << (dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString());
            QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, Qt::Key_Tab);
        }
        // Space presses whatever has the focus now: back at the second answer after a full round.
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Space);
    });
    const AskAnswer answer = quillet::ui::RunAskDlg(nullptr, kVerifyOnly);

    QCOMPARE(focusOrder, QStringList({"secondAnswer", "firstAnswer", "cancel", "dontAskAgain"}));
    QVERIFY(answer.ok);
    QCOMPARE(answer.chosenButton, 2);
}

void AskDlgTest::enterOnTheCheckBoxDoesNotAnswer()
{
    bool stillOpen = false;
    WhenModalOpens([&](QWidget* dialog) {
        auto* box = Child<QCheckBox>(dialog, "dontAskAgain");
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClick(box, Qt::Key_Enter);
        // Must be read before the click below, which closes the dialog whatever Enter did.
        stillOpen = dialog->isVisible();
        QTest::mouseClick(Child<QPushButton>(dialog, "firstAnswer"), Qt::LeftButton);
    });
    const AskAnswer answer = quillet::ui::RunAskDlg(nullptr, kVerifyOnly);

    QVERIFY(stillOpen);
    QCOMPARE(answer.chosenButton, 1);
}
