// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_detailsdlg.h"

#include "app/settingsstore.h"
#include "dialogtest.h"
#include "ui/dialogs/detailsdlg.h"
#include "ui/dialogs/dialogs.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <optional>

using quillet::SettingsStore;
using quillet::test::Child;
using quillet::test::WhenModalOpens;
using quillet::ui::DetailsDlg;

namespace {

// Checks that the details window saves its size on closing, takes it back on the next opening, and
// shows its text unformatted. ShowAndClose runs a real DetailsDlg, lets the test act on it while
// it is modal and then clicks its button. Store and ReadStored go straight to the two settings, so
// a test can plant a size beforehand or see what a close has written. The cases share a directory,
// but init() gives each its own settings path.
struct Stored {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
};

Stored ReadStored(const SettingsStore& settings)
{
    return {settings.ReadNumber("DetailsWidth"), settings.ReadNumber("DetailsHeight")};
}

// The height can be left out, which gives a test a settings file with a width alone.
void Store(const SettingsStore& settings, std::uint32_t width, std::optional<std::uint32_t> height)
{
    settings.WriteNumber("DetailsWidth", width);
    if (height)
        settings.WriteNumber("DetailsHeight", *height);
}

// Opens a details window placed at `topLeft`, runs `inside` while it is shown, closes it with
// "Close" and returns its outer rectangle as first shown.
QRect ShowAndClose(SettingsStore& settings, QPoint topLeft, std::function<void(QWidget*)> inside = {})
{
    QRect shown;
    DetailsDlg dialog(settings);
    dialog.SetDetailsText(QStringLiteral("line one\nline two"));
    dialog.move(topLeft);
    WhenModalOpens([&](QWidget* modal) {
        // Taken before `inside` runs, so a resize made there does not show in the returned
        // rectangle.
        shown = QRect(modal->frameGeometry().topLeft(), modal->size()); // the frame's corner, the inner size
        if (inside)
            inside(modal);
        // Ends exec() below, so `inside` must leave the dialog open.
        QTest::mouseClick(Child<QPushButton>(modal, "close"), Qt::LeftButton);
    });
    dialog.exec();
    return shown;
}

} // namespace

// Qt Test calls this before each test function and again before each data row, so the paths run
// details1.conf, details2.conf and so on.
void DetailsDlgTest::init()
{
    // A fresh settings file for every case.
    m_settingsPath = (m_dir.path() + QStringLiteral("/details%1.conf").arg(++m_settingsNumber)).toStdString();
}

void DetailsDlgTest::normalCloseStoresTheSize_data()
{
    QTest::addColumn<QSize>("resizeTo");
    QTest::newRow("larger") << QSize(640, 420);
    QTest::newRow("smaller") << QSize(330, 210);
}

void DetailsDlgTest::normalCloseStoresTheSize()
{
    QFETCH(QSize, resizeTo);
    SettingsStore settings(m_settingsPath);
    // The resize happens between showing and closing, so it is the size at closing that has to be
    // stored.
    ShowAndClose(settings, QPoint(10, 10), [&](QWidget* dialog) { dialog->resize(resizeTo); });

    // The size inside the frame: the next opening restores exactly it, whatever the frame.
    const Stored stored = ReadStored(settings);
    // Comes before the optionals are dereferenced; a failing QVERIFY leaves the function.
    QVERIFY(stored.width && stored.height);
    QCOMPARE(QSize(int(*stored.width), int(*stored.height)), resizeTo);
}

void DetailsDlgTest::maximisedCloseKeepsTheStoredSize()
{
    SettingsStore settings(m_settingsPath);
    // Planted so that a close which saved the maximised size would replace 400 by 300 and be
    // noticed.
    Store(settings, 400, 300);
    bool wasMaximised = false;
    ShowAndClose(settings, QPoint(10, 10), [&](QWidget* dialog) {
        dialog->showMaximized();
        wasMaximised = dialog->isMaximized();
    });

    // Had the window not been maximised, the two comparisons below would prove nothing.
    QVERIFY(wasMaximised);
    const Stored stored = ReadStored(settings);
    QCOMPARE(stored.width, std::optional<std::uint32_t>(400));
    QCOMPARE(stored.height, std::optional<std::uint32_t>(300));
}

void DetailsDlgTest::nextWindowKeepsItsTopLeftAndTakesTheStoredSize()
{
    SettingsStore settings(m_settingsPath);
    QSize closedAt;
    ShowAndClose(settings, QPoint(10, 10), [&](QWidget* dialog) {
        dialog->resize(610, 377);
        // Read back instead of assumed, so the comparison still holds if the dialog limits the
        // resize.
        closedAt = dialog->size();
    });

    const QRect next = ShowAndClose(settings, QPoint(37, 41));
    QCOMPARE(next, QRect(QPoint(37, 41), closedAt));
}

void DetailsDlgTest::widthAloneIsRestoredWhenHeightIsMissing()
{
    SettingsStore fresh((m_settingsPath + ".fresh"));
    // Nothing is stored in this second file, so the window opens at its default size, whose height
    // is what the second window must show next to the stored width of 512.
    const QRect designed = ShowAndClose(fresh, QPoint(5, 6));

    SettingsStore settings(m_settingsPath);
    Store(settings, 512, std::nullopt);
    const QRect shown = ShowAndClose(settings, QPoint(5, 6));
    QCOMPARE(shown, QRect(QPoint(5, 6), QSize(512, designed.height())));
}

void DetailsDlgTest::showsTheDetailsReadOnlyUnderTheSetName()
{
    SettingsStore settings(m_settingsPath);
    QString title;
    QString text;
    bool readOnly = false;
    WhenModalOpens([&](QWidget* dialog) {
        title = dialog->windowTitle();
        auto* edit = Child<QPlainTextEdit>(dialog, "details");
        text = edit->toPlainText();
        readOnly = edit->isReadOnly();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    // The tags must come back as plain characters; text taken as HTML would have lost them.
    quillet::ui::RunDetailsDlg(nullptr, settings, "movie.par2", "Verifying movie.mkv\n<b>not bold</b>");

    QCOMPARE(title, QStringLiteral("movie.par2"));
    QCOMPARE(text, QStringLiteral("Verifying movie.mkv\n<b>not bold</b>"));
    QVERIFY(readOnly);
}
