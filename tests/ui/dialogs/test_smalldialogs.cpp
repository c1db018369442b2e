// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_smalldialogs.h"

#include "app/settingsstore.h"
#include "dialogtest.h"
#include "ui/dialogs/dialogs.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

using quillet::test::Child;
using quillet::test::WhenModalOpens;

namespace {

// Checks the texts and buttons of the command line help and the message box, then goes through six
// dialogs to see that their controls have names. As the Run functions block, each test first arms
// an action that copies what it needs into locals and ends the dialog; the checks follow once the
// call has returned. This text is both the input and the expected output of the help test, so it
// must be shown unchanged, line breaks and quotes included.
const std::string kHelp = "/debug = log to trace file\n\n/go = start verifying on load\n\n"
                          "/m \"Monitor Directory\" = monitor directory to start at";

} // namespace

void SmallDialogsTest::commandLineHelpShowsTheTextAndOk()
{
    QString title;
    QString text;
    WhenModalOpens([&](QWidget* dialog) {
        title = dialog->windowTitle();
        text = Child<QLabel>(dialog, "helpText")->text();
        QTest::keyClick(dialog, Qt::Key_Return); // OK is the default
    });
    quillet::ui::RunCmdLineOptionsDlg(nullptr, kHelp);

    QCOMPARE(title, QStringLiteral("Quillet Command Line Options"));
    QCOMPARE(text, QString::fromStdString(kHelp));
}

void SmallDialogsTest::messageBoxShowsTextLiterally()
{
    QString title;
    QString text;
    QStringList buttons;
    WhenModalOpens([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        title = dialog->windowTitle();
        // If the dialog is not a QMessageBox the text stays empty, and the comparison below fails
        // instead of a null pointer being used.
        text = box ? box->text() : QString();
        // Searches all levels, since the buttons of a message box sit in a button box. The
        // mnemonic mark is removed so that "&OK" and "OK" compare equal.
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
            buttons << button->text().remove(u'&');
        // A QMessageBox with a single button lets Escape press it.
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    // A file name that rich text would swallow.
    quillet::ui::RunMessageBox(nullptr, "Cannot write <b>x</b> & y.txt", "Quillet");

    QCOMPARE(title, QStringLiteral("Quillet"));
    QCOMPARE(text, QStringLiteral("Cannot write <b>x</b> & y.txt"));
    QCOMPARE(buttons, QStringList({"OK"}));
}

void SmallDialogsTest::everyControlIsNamed_data()
{
    QTest::addColumn<QString>("dialog");
    // Each name is both the row's title and its value. The chain in everyControlIsNamed() ends in
    // a plain else for "about", so a new name needs a branch of its own there.
    for (const char* name : {"ask", "password", "details", "help", "message", "about"})
        QTest::newRow(name) << name;
}

void SmallDialogsTest::everyControlIsNamed()
{
    QFETCH(QString, dialog);
    QStringList unnamed;
    WhenModalOpens([&](QWidget* modal) {
        if (modal->accessibleName().isEmpty())
            unnamed << QStringLiteral("the dialog");
        // Looks at direct children only, as the widgets below them can be Qt's own inner parts,
        // such as the viewport of a text edit. Buttons are searched for deeper, because a button
        // box holds them.
        for (QWidget* child : modal->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->objectName().isEmpty() || child->accessibleName().isEmpty())
                unnamed << QString::fromLatin1(child->metaObject()->className()) + " " + child->objectName();
            for (QAbstractButton* button : child->findChildren<QAbstractButton*>()) {
                if (button->objectName().isEmpty() || button->accessibleName().isEmpty())
                    unnamed << QStringLiteral("button ") + button->text();
            }
        }
        // Ends the dialog without having to know which buttons it has.
        qobject_cast<QDialog*>(modal)->reject();
    });

    QTemporaryDir dir;
    quillet::SettingsStore settings((dir.path() + QStringLiteral("/s.conf")).toStdString());
    if (dialog == "ask")
        quillet::ui::RunAskDlg(nullptr, {" Go", "Question?", "&Yes", "&No"});
    else if (dialog == "password")
        quillet::ui::RunPasswordDlg(nullptr, "Password:", 127);
    else if (dialog == "details")
        quillet::ui::RunDetailsDlg(nullptr, settings, "set", "details");
    else if (dialog == "help")
        quillet::ui::RunCmdLineOptionsDlg(nullptr, kHelp);
    else if (dialog == "message")
        quillet::ui::RunMessageBox(nullptr, "text", "caption");
    else
        quillet::ui::RunAboutDlg(nullptr, [] {});

    // The names are gathered first and checked once, so one failure lists all the controls
    // concerned.
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
}
