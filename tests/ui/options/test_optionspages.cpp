// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_optionspages.h"

#include "optionsfixture.h"
#include "ui/options/pages.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

using quillet::test::Child;
using quillet::test::OptionsFixture;

namespace {

// Exercises the option pages outside the dialog, using real page widgets over a throwaway settings
// store. Each test first puts values in the store or a text in a line edit, then acts on controls
// found by object name and compares what the widgets show. The order matters: settings go in
// before the pages are built, because the pages are expected to show them from the start. The
// shared fixture holds those settings, and init() replaces it so that no test or data row sees
// values left by another.
std::unique_ptr<OptionsFixture> fixture;

// Writes "name=value" pairs through the store.
void Store(const QStringList& pairs)
{
    quillet::SettingsStore& settings = fixture->Settings();
    // The pair is split at the first equals sign only: "DoneScan=do nothing" gives the name
    // "DoneScan" and the value "do nothing", and further equals signs stay in the value. A name
    // without a branch below is dropped silently, so a data row that needs another setting needs a
    // new branch too.
    for (const QString& pair : pairs) {
        const QString name = pair.section(u'=', 0, 0);
        const std::string value = pair.section(u'=', 1).toStdString();
        if (name == "DeleteWhenDone")
            settings.SetDeleteWhenDone(value != "false");
        else if (name == "MinSysTray")
            settings.SetMinSysTray(value != "false");
        else if (name == "DoneScan")
            settings.SetDoneScan(value);
    }
}

// The File Processing and Program pages side by side, loaded from the fixture's settings.
struct Pages {
    // The host comes first because members are built in declaration order and both pages receive
    // its address. Lookups start from the host, so a test can name a control without knowing which
    // page holds it.
    QWidget host;
    quillet::ui::FilePage* file = new quillet::ui::FilePage(fixture->Settings(), &host);
    quillet::ui::ProgramPage* program = new quillet::ui::ProgramPage(fixture->Settings(), [] {}, &host);
};

} // namespace

void OptionsPagesTest::init()
{
    // Qt Test calls init() before every data row as well as every plain test function, so each row
    // starts from new settings.
    fixture = std::make_unique<OptionsFixture>();
}

// Rows with an empty stored list lean on the values a new fixture already has, so they also pin
// those defaults: the governed controls must start enabled there.
void OptionsPagesTest::enablingRules_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("choice"); // a list item to select; empty: click the box
    QTest::addColumn<QStringList>("governed");
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("after");

    const QStringList delay{"restartDelayLabel", "restartDelay", "secondsLabel"};
    QTest::newRow("unticking delete files") << QStringList() << "deleteWhenDone" << "" << QStringList{"useRecycleBin"}
                                            << true << false;
    QTest::newRow("ticking delete files") << QStringList{"DeleteWhenDone=false"} << "deleteWhenDone" << ""
                                          << QStringList{"useRecycleBin"} << false << true;
    QTest::newRow("unticking delete directories") << QStringList() << "deleteDirsWhenDone" << ""
                                                  << QStringList{"emptyDirsUseRecycleBin"} << true << false;
    QTest::newRow("Beep after Restart") << QStringList() << "doneScan" << "Beep" << delay << true << false;
    QTest::newRow("Restart after Do Nothing") << QStringList{"DoneScan=do nothing"} << "doneScan" << "Restart"
                                              << delay << false << true;
    // A stored action the list does not know must load with the delay controls disabled, just like
    // an action other than Restart.
    QTest::newRow("Restart after an unknown action") << QStringList{"DoneScan=Later"} << "doneScan" << "Restart"
                                                     << delay << false << true;
    QTest::newRow("unticking minimise to tray") << QStringList() << "minSysTray" << "" << QStringList{"closeToTray"}
                                                << true << false;
    QTest::newRow("ticking minimise to tray") << QStringList{"MinSysTray=false"} << "minSysTray" << ""
                                              << QStringList{"closeToTray"} << false << true;
}

void OptionsPagesTest::enablingRules()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, control);
    QFETCH(QString, choice);
    QFETCH(QStringList, governed);
    QFETCH(bool, before);
    QFETCH(bool, after);

    Store(stored);
    Pages pages;
    // Only buttons add a tick here. The delay rows govern labels and an edit, so both lists stay
    // empty for them and only the enabled state is tested.
    QList<bool> ticks;
    for (const QString& name : governed) {
        QWidget* widget = Child<QWidget>(&pages.host, name.toLatin1().constData());
        QVERIFY2(widget, qPrintable(name));
        QCOMPARE(widget->isEnabled(), before);
        if (auto* box = qobject_cast<QAbstractButton*>(widget))
            ticks << box->isChecked();
    }
    if (choice.isEmpty()) {
        Child<QAbstractButton>(&pages.host, control.toLatin1().constData())->click();
    } else {
        auto* list = Child<QComboBox>(&pages.host, control.toLatin1().constData());
        // findText matches the whole text and its case by default and gives -1 when nothing fits,
        // so choice must be spelled exactly as the list shows it.
        list->setCurrentIndex(list->findText(choice));
    }
    QList<bool> ticksAfter;
    for (const QString& name : governed) {
        QWidget* widget = Child<QWidget>(&pages.host, name.toLatin1().constData());
        QCOMPARE(widget->isEnabled(), after);
        if (auto* box = qobject_cast<QAbstractButton*>(widget))
            ticksAfter << box->isChecked();
    }
    QCOMPARE(ticksAfter, ticks); // enabling never changes a tick
}

// Together the rows describe a prefix match that ignores case, begins at the second item and
// reaches the first one last. "abo" gives 2, while "Medium" and the empty text give -1.
void OptionsPagesTest::storedTextSelection_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("selected");

    const QStringList priority{"Realtime", "High", "Above Normal", "Normal", "Below Normal", "Idle"};
    QTest::newRow("lower case") << priority << "normal" << 3;
    QTest::newRow("a prefix") << priority << "abo" << 2;
    QTest::newRow("the first item is tried last") << priority << "REALTIME" << 0;
    QTest::newRow("begins no item") << priority << "Medium" << -1;
    QTest::newRow("longer than the item") << priority << "Idle " << -1;
    QTest::newRow("empty") << priority << "" << -1;
    // Both Alpha (0) and Alpine (1) begin with "al"; 1 is expected because index 0 is tried last.
    // With "alph" in the next row only Alpha fits, so the result is 0.
    QTest::newRow("the second item before the first") << QStringList{"Alpha", "Alpine", "Beta"} << "al" << 1;
    QTest::newRow("only the first fits") << QStringList{"Alpha", "Alpine", "Beta"} << "alph" << 0;
    // Index 1 (Alpha) does not begin with "b" and index 2 (Bravo) does, so Bravo wins before Beta
    // at index 0 gets its turn.
    QTest::newRow("wraps past the end") << QStringList{"Beta", "Alpha", "Bravo"} << "b" << 2;
}

void OptionsPagesTest::storedTextSelection()
{
    QFETCH(QStringList, items);
    QFETCH(QString, stored);
    QFETCH(int, selected);

    QComboBox list;
    list.addItems(items);
    // addItems on an empty combo box has already selected index 0, so a row expecting -1 proves
    // that the call clears the selection rather than leaving it alone.
    quillet::ui::SelectStoredText(&list, stored);
    QCOMPARE(list.currentIndex(), selected);
}

void OptionsPagesTest::programPageShowsStoredTexts()
{
    fixture->Settings().SetPriority("below");
    fixture->Settings().SetDoneScan("shutdown");
    fixture->Settings().SetCheckForNewVersion("MONTH");
    // The leading zero shows that the edit displays the stored text itself; a round trip through a
    // number would give "300".
    fixture->Settings().SetRestartDelay("0300");
    Pages pages;

    QCOMPARE(Child<QComboBox>(&pages.host, "priority")->currentText(), QStringLiteral("Below Normal"));
    QCOMPARE(Child<QComboBox>(&pages.host, "doneScan")->currentText(), QStringLiteral("Shutdown System"));
    QCOMPARE(Child<QComboBox>(&pages.host, "checkForNewVersion")->currentText(), QStringLiteral("Monthly"));
    QCOMPARE(Child<QLineEdit>(&pages.host, "restartDelay")->text(), QStringLiteral("0300"));
}

void OptionsPagesTest::browseStartsWithoutPlaceholders_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("result");

    // Removing the three marks from "%m/Done/%s%d" leaves "/Done/", which is where browsing must
    // start. The picked directory then replaces the whole text, marks included.
    QTest::newRow("all three marks") << "extractDir" << "%m/Done/%s%d" << true << "/Done/" << "/srv/picked";
    QTest::newRow("backslashes kept") << "nonRarDir" << "%m\\Done\\%s" << true << "\\Done\\" << "/srv/picked";
    QTest::newRow("cancelled") << "extractDir" << "%m/x" << false << "/x" << "%m/x";
    QTest::newRow("marks are case-sensitive") << "nonRarDir" << "%M/%S" << true << "%M/%S" << "/srv/picked";
    QTest::newRow("only marks") << "extractDir" << "%d%m" << true << "" << "/srv/picked";
}

void OptionsPagesTest::browseStartsWithoutPlaceholders()
{
    QFETCH(QString, edit);
    QFETCH(QString, text);
    QFETCH(bool, confirm);
    QFETCH(QString, start);
    QFETCH(QString, result);

    QStringList starts;
    QWidget host;
    auto* page = new quillet::ui::DirsPage(
        fixture->Settings(),
        [&](QWidget* owner, const QString& from) -> std::optional<QString> {
            // A null owner adds a suffix to the recorded text, so the single list comparison at
            // the end checks the start directory, the presence of an owner and that the chooser
            // ran exactly once.
            starts << from + (owner ? "" : " without owner");
            // An empty optional stands for a cancelled chooser, after which the edit must keep its
            // text with the marks still in it.
            if (!confirm)
                return std::nullopt;
            return QStringLiteral("/srv/picked");
        },
        &host);
    auto* line = Child<QLineEdit>(page, edit.toLatin1().constData());
    line->setText(text);
    // Each browse button is named after its edit, as in "extractDir" and "extractDirBrowse". The
    // text was only typed and not stored, so the start must come from the edit itself.
    Child<QAbstractButton>(page, (edit + "Browse").toLatin1().constData())->click();

    QCOMPARE(starts, QStringList{start});
    QCOMPARE(line->text(), result);
}
