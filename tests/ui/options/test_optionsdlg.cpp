// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_optionsdlg.h"

#include "optionsfixture.h"
#include "ui/options/optionsassembly.h"
#include "ui/options/prefsbanner.h"
#include "ui/options/settingsdialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

using quillet::test::Child;
using quillet::test::OptionsFixture;
using quillet::test::ShowPage;
using quillet::test::WhenModalOpens;
using quillet::ui::OptionsHooks;

namespace {

// Drives the whole options dialog through its widgets and checks what reaches the settings file.
// init() replaces this shared fixture before each case, so a case starts with an empty file of its
// own. RunDialog builds the dialog on the fixture's store, arms the test's action and blocks in
// exec() until that action has ended the dialog. A message box opens while the OK click is still
// running, so AnswerBox must be armed before ClickOk. Values seen inside the dialog go into
// locals, which are compared after exec() has returned.
std::unique_ptr<OptionsFixture> fixture;

// Runs the options dialog; `action` gets it once it is modal and must end it.
int RunDialog(std::function<void(QWidget*)> action, OptionsHooks hooks = {})
{
    if (!hooks.applyPriority)
        hooks.applyPriority = [] {}; // never renice the test process
    // Takes over the hooks, so the default above has to be filled in first.
    auto dialog = quillet::ui::MakeOptionsDialog(nullptr, fixture->Settings(), std::move(hooks));
    WhenModalOpens(std::move(action));
    return dialog->exec();
}

// Answers the next message box over `dialog` with the button of that object name.
void AnswerBox(QWidget* dialog, QByteArray button, QString* text, QString* title)
{
    // Returns before the box exists, so the lambda copies its arguments, and `text` and `title`
    // must point to strings that outlive the dialog. Passing `dialog` as the widget below matters:
    // the options dialog is modal itself, and the poll would otherwise pick it at once.
    WhenModalOpens(
        [=](QWidget* box) {
            if (auto* message = qobject_cast<QMessageBox*>(box))
                *text = message->text();
            *title = box->windowTitle();
            // Without a button of that name the box is closed, so the test goes on to a failing
            // comparison instead of hanging.
            if (auto* answer = Child<QAbstractButton>(box, button.constData()))
                QTest::mouseClick(answer, Qt::LeftButton);
            else
                box->close();
        },
        dialog);
}

// Returns only after the dialog has dealt with the click, including a message box it opened; that
// box's own event loop is what lets the timer of AnswerBox fire.
void ClickOk(QWidget* dialog)
{
    QTest::mouseClick(Child<QPushButton>(dialog, "ok"), Qt::LeftButton);
}

// Does nothing once OK has ended the dialog, so an action can call it last without knowing whether
// OK was accepted; after a refusal it keeps exec() from blocking on.
void Cancel(QWidget* dialog)
{
    if (dialog->isVisible())
        QTest::mouseClick(Child<QPushButton>(dialog, "cancel"), Qt::LeftButton);
}

// Settings of the Integration page are not in this list, so an empty result of WrittenSettings()
// says nothing about them; their tests look at the stored value directly.
const char* const kAllSettings[] = {"UseRecycleBin", "DeleteWhenDone", "MinSysTray", "RecurseMonitorDir",
                                    "MoveNonRar", "DeleteDirsWhenDone", "EmptyDirsUseRecycleBin",
                                    "KeepWorkItemInFocus", "CloseToTray", "AskVerifyOnly", "ExtractDir",
                                    "NonRarDir", "RestartDelay", "Priority", "DoneScan", "CheckForNewVersion"};

QStringList WrittenSettings()
{
    QStringList written;
    // The result follows the order of the list, not the order of writing, so tests can compare it
    // with a fixed list.
    for (const char* name : kAllSettings)
        if (fixture->Stored(name))
            written << QString::fromLatin1(name);
    return written;
}

} // namespace

void OptionsDlgTest::init()
{
    // Assigning destroys the previous fixture, and its temporary directory goes with it.
    fixture = std::make_unique<OptionsFixture>();
}

void OptionsDlgTest::okAtOnceWritesOnlyTheDirectoriesPage()
{
    // Bytes that are not UTF-8 must come back unchanged when the edit was not touched.
    const std::string extract = "%m/done/\xff\xfe%s";
    fixture->Settings().SetExtractDir(extract);
    const int result = RunDialog([](QWidget* dialog) { ClickOk(dialog); });

    QCOMPARE(result, int(QDialog::Accepted));
    // Pages are built when first shown. Here only Directories has been, so OK leaves the settings
    // of the others unwritten and their defaults in force.
    QCOMPARE(WrittenSettings(), QStringList({"ExtractDir", "NonRarDir"}));
    QCOMPARE(fixture->Stored("ExtractDir").value_or("?"), extract);
    // The fallback "?" tells a setting that was never written from one stored as an empty string,
    // which is what is expected here.
    QCOMPARE(fixture->Stored("NonRarDir").value_or("?"), std::string());
}

void OptionsDlgTest::restartDelayBounds_data()
{
    QTest::addColumn<QString>("delay");
    QTest::addColumn<bool>("accepted");

    // The refused 0 and 1000000 lie just outside the range, the accepted 1 and 999999 are its two
    // ends.
    QTest::newRow("0") << "0" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("1000000") << "1000000" << false;
    // Too many digits for a 64-bit integer: the page must refuse the overflow, not wrap it or cut
    // it to a number within range.
    QTest::newRow("far beyond a long") << "99999999999999999999999" << false;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("999999") << "999999" << true;
    // Its value, 300, is within range, but the stored text keeps the leading zero.
    QTest::newRow("0300 kept as typed") << "0300" << true;
}

void OptionsDlgTest::restartDelayBounds()
{
    QFETCH(QString, delay);
    QFETCH(bool, accepted);

    QString text;
    QString title;
    bool stayedOpen = false;
    const int result = RunDialog([&](QWidget* dialog) {
        ShowPage(dialog, QStringLiteral("Program"));
        // The delay is checked even while "Restart" is not chosen.
        auto* doneScan = Child<QComboBox>(dialog, "doneScan");
        doneScan->setCurrentIndex(doneScan->findText(QStringLiteral("Beep")));
        Child<QLineEdit>(dialog, "restartDelay")->setText(delay);
        // Armed only when a box is expected. Otherwise the poll would outlive this dialog and
        // could act on the modal window of a later case.
        if (!accepted)
            AnswerBox(dialog, "ok", &text, &title);
        ClickOk(dialog);
        // Has to be read before Cancel() closes a dialog that OK has left open.
        stayedOpen = dialog->isVisible();
        Cancel(dialog);
    });

    // A refused OK does not end the dialog, so it is the Cancel() after it that gives Rejected.
    QCOMPARE(result, int(accepted ? QDialog::Accepted : QDialog::Rejected));
    if (accepted) {
        QVERIFY(!stayedOpen);
        QCOMPARE(fixture->Stored("RestartDelay").value_or("?"), delay.toStdString());
        QCOMPARE(fixture->Stored("DoneScan").value_or("?"), std::string("Beep"));
    } else {
        QVERIFY(stayedOpen);
        QCOMPARE(text, QStringLiteral("Restart Delay must be between 1 and 999999"));
        QCOMPARE(title, QStringLiteral("Error"));
        QCOMPARE(WrittenSettings(), QStringList()); // no page writes before every page is valid
    }
}

void OptionsDlgTest::realtimeQuestion_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("saved");

    QTest::newRow("Yes") << "yes" << true;
    QTest::newRow("No") << "no" << false;
    QTest::newRow("Cancel") << "cancel" << false;
}

void OptionsDlgTest::realtimeQuestion()
{
    QFETCH(QString, answer);
    QFETCH(bool, saved);

    QString text;
    QString title;
    QString shownAfter;
    std::optional<std::string> priorityWhenApplied;
    std::optional<std::string> doneScanWhenApplied;
    int applied = 0;
    OptionsHooks hooks;
    // Reads the file from within the hook, as the order of writing cannot be seen any more once
    // the dialog has ended.
    hooks.applyPriority = [&] {
        ++applied;
        priorityWhenApplied = fixture->Stored("Priority");
        doneScanWhenApplied = fixture->Stored("DoneScan");
    };
    const int result = RunDialog(
        [&](QWidget* dialog) {
            ShowPage(dialog, QStringLiteral("Program"));
            auto* priority = Child<QComboBox>(dialog, "priority");
            priority->setCurrentIndex(priority->findText(QStringLiteral("Realtime")));
            // The question is expected from the OK click, not from choosing the entry, so the
            // answer is armed between the two.
            AnswerBox(dialog, answer.toLatin1(), &text, &title);
            ClickOk(dialog);
            // After a "yes" the dialog has ended and its pages are gone, so the combo box may be
            // used only while the dialog is still visible.
            if (dialog->isVisible())
                shownAfter = priority->currentText();
            Cancel(dialog);
        },
        hooks);

    QCOMPARE(text, QStringLiteral("Are you sure? This priority setting may cause your system to respond slowly!"));
    QCOMPARE(title, QStringLiteral("Are you sure?"));
    if (saved) {
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(applied, 1);
        QCOMPARE(priorityWhenApplied.value_or("?"), std::string("Realtime")); // stored first, then applied
        QVERIFY(!doneScanWhenApplied); // and the rest after
        // Nobody changed this one: a page that has been shown writes its defaults too.
        QCOMPARE(fixture->Stored("DoneScan").value_or("?"), std::string("Restart"));
    } else {
        QCOMPARE(result, int(QDialog::Rejected));
        // Declining the question leaves the choice as it was, so the user can correct it or
        // cancel.
        QCOMPARE(shownAfter, QStringLiteral("Realtime"));
        QCOMPARE(applied, 0);
        QCOMPARE(WrittenSettings(), QStringList());
    }
    if (saved)
        QCOMPARE(fixture->Settings().Priority(), std::string("Realtime"));
}

void OptionsDlgTest::escapeIsIgnoredAndTheCloseBoxCancels()
{
    bool openAfterEscape = false;
    const int result = RunDialog([&](QWidget* dialog) {
        // A QDialog is rejected by Escape unless it handles the key differently, so staying open
        // is behaviour of the options dialog itself.
        QTest::keyClick(dialog, Qt::Key_Escape);
        openAfterEscape = dialog->isVisible();
        // From inside an edit too; the pages are gone once the dialog has ended.
        if (auto* edit = Child<QLineEdit>(dialog, "extractDir")) {
            edit->setText(QStringLiteral("/changed"));
            QTest::keyClick(edit, Qt::Key_Escape);
            // Combined with the earlier result, so a dialog that closed at the first Escape still
            // fails.
            openAfterEscape = openAfterEscape && dialog->isVisible();
        }
        if (dialog->isVisible())
            dialog->close();
    });

    QVERIFY(openAfterEscape);
    QCOMPARE(result, int(QDialog::Rejected));
    // The edit had been changed to "/changed", so this also shows that closing discards edits.
    QCOMPARE(WrittenSettings(), QStringList());
}

void OptionsDlgTest::everyPageWritesWhatTheStoreReadsBack()
{
    quillet::SettingsStore& settings = fixture->Settings();
    settings.SetDeleteWhenDone(false);
    settings.SetPriority("Medium");
    QString doneScanAfterSwitching;
    const int result = RunDialog([&](QWidget* dialog) {
        ShowPage(dialog, QStringLiteral("File Processing"));
        // Uses setChecked(), since click() has no effect on a disabled button.
        Child<QAbstractButton>(dialog, "useRecycleBin")->setChecked(false); // disabled, still saved
        Child<QAbstractButton>(dialog, "recurseMonitorDir")->click();
        ShowPage(dialog, QStringLiteral("Program"));
        auto* doneScan = Child<QComboBox>(dialog, "doneScan");
        doneScan->setCurrentIndex(doneScan->findText(QStringLiteral("Beep")));
        auto* versionCheck = Child<QComboBox>(dialog, "checkForNewVersion");
        versionCheck->setCurrentIndex(versionCheck->findText(QStringLiteral("Never")));
        Child<QAbstractButton>(dialog, "minSysTray")->click();
        ShowPage(dialog, QStringLiteral("Directories"));
        Child<QLineEdit>(dialog, "nonRarDir")->setText(QStringLiteral("%m/extra/%s"));
        // Goes back to a page already shown: it must be the same page with its unsaved choice,
        // which is why `doneScan` can still be used.
        ShowPage(dialog, QStringLiteral("Program"));
        doneScanAfterSwitching = doneScan->currentText();
        ClickOk(dialog);
        Cancel(dialog);
    });

    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(doneScanAfterSwitching, QStringLiteral("Beep"));
    QCOMPARE(settings.NonRarDir(), std::string("%m/extra/%s"));
    QCOMPARE(settings.ExtractDir(), std::string());
    QCOMPARE(settings.DeleteWhenDone(), false);
    QCOMPARE(settings.UseRecycleBin(), false);
    QCOMPARE(settings.RecurseMonitorDir(), false);
    // This and several values below were not touched in the dialog; they are the defaults the
    // pages showed and wrote back.
    QCOMPARE(settings.MoveNonRar(), true);
    QCOMPARE(settings.DeleteDirsWhenDone(), true);
    QCOMPARE(settings.EmptyDirsUseRecycleBin(), true);
    QCOMPARE(settings.RestartDelay(), std::string("300"));
    // The store returns 300 as the default as well, so only the raw text proves that the page
    // wrote it.
    QCOMPARE(fixture->Stored("RestartDelay").value_or("?"), std::string("300"));
    // "Medium" reads as Normal, which the page shows and keeps.
    QCOMPARE(fixture->Stored("Priority").value_or("?"), std::string("Normal"));
    QCOMPARE(settings.DoneScan(), std::string("Beep"));
    QCOMPARE(settings.CheckForNewVersion(), std::string("Never"));
    QCOMPARE(settings.MinSysTray(), false);
    QCOMPARE(settings.CloseToTray(), true);
    QCOMPARE(settings.KeepWorkItemInFocus(), true);
    // kAllSettings has 16 names. The three pages shown account for the other 15, and
    // "AskVerifyOnly" is left alone by them.
    QCOMPARE(WrittenSettings().size(), 15); // all but "AskVerifyOnly"
}

void OptionsDlgTest::treeBannerAndTitle()
{
    QString title;
    QStringList items;
    QString current;
    QStringList captions;
    // Starts as the opposite of what is expected, so the check fails if the action does not run.
    bool programBuiltEarly = true;
    QString focus;
    RunDialog([&](QWidget* dialog) {
        title = dialog->windowTitle();
        focus = dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString();
        auto* tree = Child<QTreeWidget>(dialog, "pageTree");
        // Appends the number of children to the label, so "Directories0" stands for a top-level
        // entry with nothing below it.
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            items << tree->topLevelItem(i)->text(0) + QString::number(tree->topLevelItem(i)->childCount());
        current = tree->currentItem() ? tree->currentItem()->text(0) : QString();
        auto* banner = dynamic_cast<quillet::ui::PrefsBanner*>(Child<QWidget>(dialog, "banner"));
        captions << banner->Caption();
        // Taken while only the first page has been shown: the Program page must not exist yet.
        programBuiltEarly = dialog->findChild<QWidget*>(QStringLiteral("ProgramPage")) != nullptr;
        ShowPage(dialog, QStringLiteral("File Processing"));
        captions << banner->Caption();
        Cancel(dialog);
    });

    QCOMPARE(title, QStringLiteral("Quillet Options"));
    QCOMPARE(items, QStringList({"Directories0", "File Processing0", "Program0", "Integration0"}));
    QCOMPARE(current, QStringLiteral("Directories"));
    QCOMPARE(focus, QStringLiteral("extractDir"));
    QCOMPARE(captions, QStringList({"Directories", "File Processing"}));
    QVERIFY(!programBuiltEarly);
}

void OptionsDlgTest::bannerGradient_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("x");
    QTest::addColumn<QColor>("expected");

    // Button face (240, 200, 100); each component c - c*d*d/(W*W), d the strip's distance.
    QTest::newRow("256: right edge") << 256 << 255 << QColor(240, 200, 100);
    // At d = 128 the share d*d/(W*W) is 16384/65536, a quarter, so 240 loses 60, 200 loses 50 and
    // 100 loses 25.
    QTest::newRow("256: middle is a quarter down") << 256 << 128 << QColor(180, 150, 75);
    // Column 129 lies in the strip that starts at 128, so it has the same colour; a gradient
    // computed per pixel would differ in principle, but this row fixes the strip's value.
    QTest::newRow("256: middle strip is two wide") << 256 << 129 << QColor(180, 150, 75);
    // Here d is 254. The integer division cuts 240*64516/65536 to 236, which leaves 4; likewise
    // 200 loses 196 and 100 loses 98, giving (4, 4, 2).
    QTest::newRow("256: last strip") << 256 << 2 << QColor(4, 4, 2);
    QTest::newRow("256: black rest") << 256 << 1 << QColor(0, 0, 0);
    QTest::newRow("100: one-pixel strips") << 100 << 50 << QColor(180, 150, 75);
    // Here d is 99: 240*9801/10000 is cut to 235, which leaves 5, while 200 and 100 lose 196 and
    // 98.
    QTest::newRow("100: last strip") << 100 << 1 << QColor(5, 4, 2);
    // With strips one pixel wide just column 0 stays black, against columns 0 and 1 at a width of
    // 256.
    QTest::newRow("100: black rest") << 100 << 0 << QColor(0, 0, 0);
}

void OptionsDlgTest::bannerGradient()
{
    QFETCH(int, width);
    QFETCH(int, x);
    QFETCH(QColor, expected);

    const QImage image = quillet::ui::BannerGradient(QSize(width, 4), QColor(240, 200, 100));
    QCOMPARE(image.size(), QSize(width, 4));
    // Samples the last of the four rows, so the strips have to reach the bottom of the image.
    QCOMPARE(QColor(image.pixel(x, 3)), expected);
}

void OptionsDlgTest::everyControlIsNamed()
{
    QStringList unnamed;
    int controls = 0;
    RunDialog([&](QWidget* dialog) {
        // The search below finds only widgets that exist, so the pages not yet built must each be
        // shown once; Directories is there from the start.
        ShowPage(dialog, QStringLiteral("File Processing"));
        ShowPage(dialog, QStringLiteral("Program"));
        ShowPage(dialog, QStringLiteral("Integration"));
        for (QWidget* widget : dialog->findChildren<QWidget*>()) {
            // Limits the check to these kinds of widget, so plain containers and other inner parts
            // of Qt widgets need no names.
            const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                                 qobject_cast<QComboBox*>(widget) || qobject_cast<QLabel*>(widget) ||
                                 qobject_cast<QTreeWidget*>(widget) ||
                                 dynamic_cast<quillet::ui::PrefsBanner*>(widget);
            if (!control)
                continue;
            ++controls;
            // An entry gives class, object name, accessible name and the parent's class, enough to
            // find a control that lacks one of its names.
            if (widget->objectName().isEmpty() || widget->accessibleName().isEmpty())
                unnamed << widget->metaObject()->className() + (":" + widget->objectName()) + ":" + widget->accessibleName() + ":" + (widget->parentWidget() ? widget->parentWidget()->metaObject()->className() : "");
        }
        Cancel(dialog);
    });

    // Compared with an empty string, so that a failure prints the whole list.
    QCOMPARE(unnamed.join(u' '), QString());
    // Without a lower bound the test would pass if the pages had not been built and nothing had
    // been looked at.
    QVERIFY(controls >= 40); // all four pages were seen
}

void OptionsDlgTest::integrationFields_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("refusal"); // empty: accepted and stored as typed

    // The quotes and the % placeholders are stored as typed; nothing is expanded on saving.
    QTest::newRow("a command") << "onSetDoneCommand" << "notify-send \"%s\" %r" << "OnSetDoneCommand" << "";
    QTest::newRow("a quote left open") << "onSetDoneCommand" << "prog \"open" << "OnSetDoneCommand"
                                       << "Run when a set is done: a quote is not closed";
    QTest::newRow("a pass command") << "onPassDoneCommand" << "prog %c" << "OnPassDoneCommand" << "";
    QTest::newRow("time limit 0") << "onSetDoneTimeoutSeconds" << "0" << "OnSetDoneTimeoutSeconds"
                                  << "The time limit must be a number of seconds from 1 to 999999";
    QTest::newRow("time limit 60") << "onSetDoneTimeoutSeconds" << "60" << "OnSetDoneTimeoutSeconds" << "";
    // The two spaces between the addresses are kept too, as the stored text is compared with the
    // typed one.
    QTest::newRow("two addresses") << "webhookUrls" << "http://127.0.0.1:8989/hook  https://example.org/x"
                                   << "WebhookUrls" << "";
    // The message quotes the address at fault, which helps when the field holds several.
    QTest::newRow("not http") << "webhookUrls" << "ftp://example.org/x" << "WebhookUrls"
                              << "ftp://example.org/x is not an http:// or https:// address";
    QTest::newRow("a header") << "webhookHeader" << "Authorization: Bearer abc" << "WebhookHeader" << "";
    QTest::newRow("a header without a name") << "webhookHeader" << "Bearer-abc" << "WebhookHeader"
                                             << "The webhook header must be of the form \"Name: value\"";
    QTest::newRow("metrics") << "metricsAddress" << "127.0.0.1:9595" << "MetricsAddress" << "";
    QTest::newRow("metrics without a port") << "metricsAddress" << "127.0.0.1" << "MetricsAddress"
                                            << "Metrics address: \"127.0.0.1\" has no :port";
}

void OptionsDlgTest::integrationFields()
{
    QFETCH(QString, control);
    QFETCH(QString, value);
    QFETCH(QString, setting);
    QFETCH(QString, refusal);

    QString text;
    QString title;
    const int result = RunDialog([&](QWidget* dialog) {
        ShowPage(dialog, QStringLiteral("Integration"));
        auto* edit = Child<QLineEdit>(dialog, control.toLatin1().constData());
        edit->setText(value);
        // setText() clears the modified flag that real typing sets. It is set by hand, so the page
        // takes the value as an edit and not as an untouched field.
        edit->setModified(true);
        if (!refusal.isEmpty())
            AnswerBox(dialog, "ok", &text, &title);
        ClickOk(dialog);
        Cancel(dialog);
    });
    const std::optional<std::string> stored = fixture->Stored(setting.toLatin1().constData());
    if (refusal.isEmpty()) {
        QCOMPARE(result, int(QDialog::Accepted));
        // The comparison is with the raw text in the file, so no default from the store can stand
        // in for a value that was not written.
        QCOMPARE(stored.value_or("?"), value.toStdString());
    } else {
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(text, refusal);
        // A refused value must leave the file without this setting.
        QVERIFY(!stored);
    }
}

void OptionsDlgTest::integrationHeaderIsMaskedAndUntouchedFieldsKeepTheirBytes()
{
    quillet::SettingsStore& settings = fixture->Settings();
    const std::string command = "prog /d\xe9j\xe0 %s"; // Latin-1, not UTF-8
    settings.SetOnSetDoneCommand(command);
    settings.SetWebhookHeader("Authorization: Bearer hidden");
    // Both modes start as the opposite of what is expected, so neither comparison passes by its
    // initial value.
    QLineEdit::EchoMode before = QLineEdit::Normal;
    QLineEdit::EchoMode shown = QLineEdit::Password;
    const int result = RunDialog([&](QWidget* dialog) {
        ShowPage(dialog, QStringLiteral("Integration"));
        auto* header = Child<QLineEdit>(dialog, "webhookHeader");
        before = header->echoMode();
        // Reveals the header; this changes how it is drawn but must not change what is stored.
        Child<QAbstractButton>(dialog, "showWebhookHeader")->click();
        shown = header->echoMode();
        ClickOk(dialog);
        Cancel(dialog);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(before, QLineEdit::Password);
    QCOMPARE(shown, QLineEdit::Normal);
    // The page was shown and OK pressed, yet the field was not edited, so the original bytes must
    // survive; decoding them as UTF-8 and encoding them again would have replaced both accented
    // letters.
    QCOMPARE(settings.OnSetDoneCommand(), command);
    QCOMPARE(settings.WebhookHeader(), std::string("Authorization: Bearer hidden"));
}
