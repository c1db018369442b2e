// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_hyperlink.h"

#include "app/processutils.h"
#include "dialogtest.h"
#include "ui/dialogs/caboutdlg.h"
#include "ui/dialogs/chyperlink.h"
#include "ui/dialogs/dialogs.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

using quillet::test::Child;
using quillet::test::WhenModalOpens;
using quillet::ui::CHyperLink;

namespace {

// Exercises CHyperLink on its own and inside the about box: its text and target, clicks and keys,
// colours, size, and a handler that throws. initTestCase() registers m_opened with
// QDesktopServices for these schemes, so opening such an address adds it to a list instead of
// starting a browser. init() empties that list before each case, and cleanupTestCase() unregisters
// the receiver, which is a member of the test object and must not be called after its end.
const QStringList kSchemes{"http", "https", "file", "mailto"};

// Sends the events straight to the link, so the result does not depend on where the real pointer
// is. sendEvent() delivers before it returns, which lets the events live on the stack and the
// caller check the colour on its next line.
void Hover(CHyperLink& link, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(&link, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&link, &leave);
    }
}

} // namespace

void HyperLinkTest::initTestCase()
{
    // The receiver's method is looked up by this name at run time, so it must stay an invokable
    // slot that takes a QUrl.
    for (const QString& scheme : kSchemes)
        QDesktopServices::setUrlHandler(scheme, &m_opened, "open");
}

void HyperLinkTest::cleanupTestCase()
{
    for (const QString& scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void HyperLinkTest::init()
{
    // An address left over from one case would fail the isEmpty() checks of the next.
    m_opened.urls.clear();
}

void HyperLinkTest::textAndTarget_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("shownText");
    QTest::addColumn<QString>("linkTarget");
    QTest::addColumn<bool>("underlined");

    QTest::newRow("empty text shows the target")
        << "" << "https://example.org/q" << "https://example.org/q" << "https://example.org/q" << true;
    QTest::newRow("empty target takes the text")
        << "https://example.org/t" << "" << "https://example.org/t" << "https://example.org/t" << true;
    QTest::newRow("both") << "Home page" << "https://example.org/h" << "Home page" << "https://example.org/h" << true;
    // With neither text nor target there is nothing to follow, so the label is not underlined.
    QTest::newRow("neither") << "" << "" << "" << "" << false;
}

void HyperLinkTest::textAndTarget()
{
    QFETCH(QString, text);
    QFETCH(QString, target);
    QFETCH(QString, shownText);
    QFETCH(QString, linkTarget);
    QFETCH(bool, underlined);

    CHyperLink link(text, target);
    QCOMPARE(link.text(), shownText);
    QCOMPARE(link.LinkTarget(), linkTarget);
    QCOMPARE(link.toolTip(), linkTarget);
    QCOMPARE(link.font().underline(), underlined);
    QVERIFY(!link.IsVisited());

    // A target set afterwards changes the tooltip, never the text.
    link.SetLinkTarget(QStringLiteral("https://example.org/later"));
    QCOMPARE(link.text(), shownText);
    QCOMPARE(link.toolTip(), QStringLiteral("https://example.org/later"));
}

void HyperLinkTest::clickWithHandlerMarksVisitedWithoutOpening_data()
{
    QTest::addColumn<int>("key"); // 0: a mouse click
    QTest::newRow("mouse") << 0;
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Enter") << int(Qt::Key_Return);
}

void HyperLinkTest::clickWithHandlerMarksVisitedWithoutOpening()
{
    QFETCH(int, key);
    CHyperLink link(QStringLiteral("Check for new version"), QString());
    int calls = 0;
    // Counting, rather than setting a flag, also catches a click that calls the handler twice.
    link.SetClickHandler([&] { ++calls; });
    link.show();

    if (key)
        QTest::keyClick(&link, Qt::Key(key));
    else
        QTest::mouseClick(&link, Qt::LeftButton);

    QCOMPARE(calls, 1);
    QVERIFY(link.IsVisited());
    QCOMPARE(link.palette().color(QPalette::WindowText), CHyperLink::kVisitedColour);
    QVERIFY(m_opened.urls.isEmpty());
}

void HyperLinkTest::clickWithoutHandlerOpensTheTarget()
{
    CHyperLink link(QStringLiteral("Project page"), QStringLiteral("https://example.org/quillet/"));
    link.show();
    // The right button must neither open nor record anything. It goes first, so that the exact
    // list after the left click covers both.
    QTest::mouseClick(&link, Qt::RightButton);
    QVERIFY(m_opened.urls.isEmpty());

    QTest::mouseClick(&link, Qt::LeftButton);
    QCOMPARE(m_opened.urls, QList<QUrl>({QUrl("https://example.org/quillet/")}));
    QVERIFY(link.IsVisited());
}

void HyperLinkTest::coloursFollowHoverAndVisited()
{
    CHyperLink link(QStringLiteral("link"), QStringLiteral("https://example.org/"));
    // An empty handler takes the click, so this case opens no address.
    link.SetClickHandler([] {});
    link.show();
    // Fetches the palette anew at each call, so the same lambda follows the changes below.
    const auto colour = [&] { return link.palette().color(QPalette::WindowText); };

    QCOMPARE(colour(), QColor(0, 0, 255));
    Hover(link, true);
    QCOMPARE(colour(), QColor(255, 0, 0));
    // The click marks the link visited, but the hover colour wins while the mouse is inside; the
    // visited colour appears once it has left.
    QTest::mouseClick(&link, Qt::LeftButton);
    QCOMPARE(colour(), QColor(255, 0, 0)); // still under the mouse
    Hover(link, false);
    QCOMPARE(colour(), QColor(85, 26, 139));
}

void HyperLinkTest::fitsItsTextInAWideLayout()
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* link = new CHyperLink(QStringLiteral("short"), QStringLiteral("https://example.org/"), &window);
    // Only the horizontal alignment is given, so the link itself has to keep the layout from
    // stretching it over the height of the window.
    layout->addWidget(link, 0, Qt::AlignLeft);
    window.resize(600, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(link->size(), link->sizeHint());
    // The size hint alone is not enough: a link whose hint were as large as the window would pass
    // the comparison above.
    QVERIFY(link->width() < 300);
    QVERIFY(link->height() < 100);
}

void HyperLinkTest::handlerFailureStaysInside()
{
    CHyperLink link(QStringLiteral("link"), QString());
    // Qt does not support exceptions passing through its event delivery, so the link has to catch
    // this one itself. It still counts as visited, although the handler failed.
    link.SetClickHandler([] { throw std::runtime_error("handler broke"); });
    link.show();
    QTest::mouseClick(&link, Qt::LeftButton);
    QVERIFY(link.IsVisited());
    QVERIFY(m_opened.urls.isEmpty());
}

void HyperLinkTest::aboutBoxCheckLinkRunsOnTopAndOpensNothing()
{
    QString aboutText;
    QString projectText;
    QString projectTarget;
    QString underHandler;
    // Both flags start as the opposite of what is expected, so they fail the test if the lambda
    // does not run.
    bool checkLinkVisited = false;
    bool projectLinkVisited = true;
    WhenModalOpens([&](QWidget* dialog) {
        aboutText = Child<QLabel>(dialog, "aboutText")->text();
        auto* project = Child<CHyperLink>(dialog, "projectLink");
        projectText = project->text();
        projectTarget = project->LinkTarget();
        auto* check = Child<CHyperLink>(dialog, "checkForNewVersion");
        QTest::mouseClick(check, Qt::LeftButton);
        checkLinkVisited = check->IsVisited();
        projectLinkVisited = project->IsVisited();
        QTest::mouseClick(Child<QPushButton>(dialog, "ok"), Qt::LeftButton);
    });
    quillet::ui::RunAboutDlg(nullptr, [&] {
        // The version window would open here, on top of the about box.
        QWidget* modal = QApplication::activeModalWidget();
        // Notes which dialog is modal while the handler runs: the about box must still be open
        // then, not closed by the click on its link.
        underHandler = modal ? modal->objectName() : QString();
    });

    QVERIFY(aboutText.startsWith(QStringLiteral("Quillet v") + QString::fromStdString(quillet::VersionText()) +
                                 QStringLiteral("\n\n")));
    QVERIFY(aboutText.contains(QStringLiteral("warranty")));
    QCOMPARE(underHandler, QStringLiteral("CAboutDlg"));
    QVERIFY(checkLinkVisited);
    QVERIFY(!projectLinkVisited);
    // The project link shows its own address as its text.
    QCOMPARE(projectText, projectTarget);
    QVERIFY(m_opened.urls.isEmpty());
}
