// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_passworddlg.h"

#include "dialogtest.h"
#include "ui/dialogs/dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using quillet::test::Child;
using quillet::test::WhenModalOpens;

namespace {

// QTest::keyClicks knows only ASCII; each character goes as the text of one key press here.
void Type(QWidget* edit, const QString& text)
{
    // Goes by UTF-16 unit, so a character outside the basic plane would arrive as two presses; the
    // rows below use none.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

void PasswordDlgTest::okReturnsWhatWasTypedUpToTheLimit_data()
{
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("returned");
    QTest::addColumn<bool>("byEnter"); // OK is the default button

    // Three characters over the limit of 127: the excess is dropped and the rest returned, not
    // refused.
    const QString long130(130, u'x');
    QTest::newRow("127 of 130") << 127 << long130 << QString(127, u'x') << false;
    QTest::newRow("exactly 127, Enter") << 127 << QString(127, u'y') << QString(127, u'y') << true;
    // Ampersand, space and angle brackets must come back as typed.
    QTest::newRow("short") << 127 << "s3cr&t <b>" << "s3cr&t <b>" << true;
    // OK on an empty field is an answer: the result holds an empty string, unlike the empty
    // optional that cancelling gives.
    QTest::newRow("empty") << 127 << "" << "" << false;
    // The limit counts characters, not UTF-8 bytes: the four returned here take five bytes.
    QTest::newRow("non-ASCII") << 4 << QString::fromUtf8("pässwörd") << QString::fromUtf8("päss") << true;
}

void PasswordDlgTest::okReturnsWhatWasTypedUpToTheLimit()
{
    QFETCH(int, maxLength);
    QFETCH(QString, typed);
    QFETCH(QString, returned);
    QFETCH(bool, byEnter);

    WhenModalOpens([&](QWidget* dialog) {
        auto* edit = Child<QLineEdit>(dialog, "password");
        Type(edit, typed);
        // Enter goes to the edit, not to the button, so the dialog has to pass it on to its
        // default button.
        if (byEnter)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            QTest::mouseClick(Child<QPushButton>(dialog, "ok"), Qt::LeftButton);
    });
    const auto password = quillet::ui::RunPasswordDlg(nullptr, "Password for a.rar:", maxLength);

    // Checked before the optional is dereferenced on the next line.
    QVERIFY(password.has_value());
    QCOMPARE(QString::fromStdString(*password), returned);
}

void PasswordDlgTest::cancelReturnsNothing()
{
    // Each pass arms a new action before it opens a new dialog, and `ending` is the failure
    // message, which tells the two passes apart.
    for (const char* ending : {"cancel", "escape"}) {
        WhenModalOpens([&](QWidget* dialog) {
            auto* edit = Child<QLineEdit>(dialog, "password");
            // Something is typed first, so a dialog that returned its text in spite of being
            // cancelled would be caught.
            QTest::keyClicks(edit, QStringLiteral("typed before cancelling"));
            if (std::string(ending) == "escape")
                QTest::keyClick(edit, Qt::Key_Escape);
            else
                QTest::mouseClick(Child<QPushButton>(dialog, "cancel"), Qt::LeftButton);
        });
        QVERIFY2(!quillet::ui::RunPasswordDlg(nullptr, "Password:", 127).has_value(), ending);
    }
}

void PasswordDlgTest::charactersAreHiddenAndThePromptIsShown()
{
    QString title;
    QString prompt;
    QString shown;
    WhenModalOpens([&](QWidget* dialog) {
        title = dialog->windowTitle();
        prompt = Child<QLabel>(dialog, "prompt")->text();
        auto* edit = Child<QLineEdit>(dialog, "password");
        QTest::keyClicks(edit, QStringLiteral("abc"));
        // displayText() is what the field draws, whereas text() would give the password even with
        // the characters hidden.
        shown = edit->displayText();
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    // The quotes, the ampersand and the line break must reach the label unchanged.
    quillet::ui::RunPasswordDlg(nullptr, "The archive \"a&b.rar\" is encrypted.\nEnter its password:", 127);

    QCOMPARE(title, QStringLiteral("Enter Password"));
    QCOMPARE(prompt, QStringLiteral("The archive \"a&b.rar\" is encrypted.\nEnter its password:"));
    // One mask character stands for each typed one, and none of them may be a typed letter.
    QCOMPARE(shown.size(), 3);
    QVERIFY(!shown.contains(u'a') && !shown.contains(u'b') && !shown.contains(u'c'));
}
