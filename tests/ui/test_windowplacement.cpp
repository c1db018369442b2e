// SPDX-License-Identifier: GPL-3.0-or-later
// The window's size, place and column widths across runs.
#include "app/settingsstore.h"
#include "support/tempdir.h"
#include "ui/windowplacement.h"
#include "uitest.h"

#include <QHeaderView>
#include <QTreeView>

namespace quillet::test {

// Checks how a window's placement is written to the settings and read back. Most tests call
// SavePlacement and ReadPlacement directly on a store in a temporary folder, so screens and window
// states can be made up without a real display. Table cases cover which keys each window state
// writes and when a stored size or position is limited or dropped. The last test closes one real
// window and opens another over the same settings, so there the order matters: the first must end
// before the second is built.
class WindowPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void savedAsTheWindowCloses()
    {
        struct Case {
            const char* what;
            bool maximised, minimised;
            std::map<std::string, int> expected; // -1: not written
        };
        const QRect frame(40, 30, 700, 420);
        const Case cases[] = {
            {"normal", false, false,
             {{"MainMax", 0}, {"MainWidth", 700}, {"MainHeight", 420}, {"MainLeft", 40}, {"MainTop", 30}}},
            {"maximised", true, false,
             {{"MainMax", 1}, {"MainWidth", -1}, {"MainHeight", -1}, {"MainLeft", -1}, {"MainTop", -1}}},
            {"minimised", false, true,
             {{"MainMax", -1}, {"MainWidth", -1}, {"MainHeight", -1}, {"MainLeft", -1}, {"MainTop", -1}}},
        };
        for (const Case& c : cases) {
            // A new store for each case, so a key that is absent was really not written, and one
            // that is present was not left by the case before.
            TempDir dir;
            SettingsStore settings(dir.File("q.conf"));
            ui::SavePlacement(settings, {c.maximised, c.minimised, frame, {310, 180, 119}});
            for (const auto& [name, value] : c.expected) {
                const auto stored = settings.ReadNumber(name);
                // An expected -1 asks for an empty optional; other values must be stored and
                // equal.
                QVERIFY2(value == -1 ? !stored : stored == std::uint32_t(value), (std::string(c.what) + " " + name).c_str());
            }
            // The column widths are written in all three states, even when the rectangle is not.
            QCOMPARE(settings.ReadNumber("MainColWidth0"), std::optional<std::uint32_t>(310));
            QCOMPARE(settings.ReadNumber("MainColWidth2"), std::optional<std::uint32_t>(119));
        }
    }

    void minimisedCloseKeepsTheOldRectangle()
    {
        TempDir dir;
        SettingsStore settings(dir.File("q.conf"));
        ui::SavePlacement(settings, {false, false, QRect(10, 20, 600, 300), {}});
        // The far negative rectangle of a minimised window must not replace the usable one saved
        // before it.
        ui::SavePlacement(settings, {false, true, QRect(-32000, -32000, 160, 28), {}});
        const ui::StoredPlacement stored = ui::ReadPlacement(settings, QSize(1920, 1080), 3);
        QCOMPARE(stored.size, std::optional<QSize>(QSize(600, 300)));
        QCOMPARE(stored.left, std::optional<int>(10));
        QCOMPARE(stored.top, std::optional<int>(20));
        // The minimised save leaves MainMax alone too, so the 0 from the first save still holds.
        QVERIFY(!stored.maximised);
    }

    void restoredWithinTheScreen()
    {
        struct Case {
            const char* what;
            // Signed here but stored unsigned: -700 is written as 4294966596, and reading has to
            // turn it back into a negative place.
            std::map<std::string, std::int32_t> stored;
            std::optional<QSize> size;
            std::optional<int> left, top;
        };
        const QSize screen(1000, 800);
        // Left and top are judged separately, and an edge that touches the screen's end already
        // counts as off: 400 + 600 = 1000 drops the left, 399 + 600 = 999 keeps it. Likewise 500 +
        // 300 = 800 drops the top and 499 + 300 = 799 keeps it. A size needs at least a width. An
        // oversized window is first cut to 1000 by 800 and then loses its place, since 0 + 1000
        // reaches the edge.
        const Case cases[] = {
            {"nothing stored", {}, {}, {}, {}},
            {"all", {{"MainWidth", 600}, {"MainHeight", 300}, {"MainLeft", 50}, {"MainTop", 60}}, QSize(600, 300), 50, 60},
            {"off the right edge", {{"MainWidth", 600}, {"MainHeight", 300}, {"MainLeft", 400}, {"MainTop", 60}},
             QSize(600, 300), {}, 60},
            {"just inside", {{"MainWidth", 600}, {"MainHeight", 300}, {"MainLeft", 399}, {"MainTop", 499}},
             QSize(600, 300), 399, 499},
            {"off the bottom", {{"MainWidth", 600}, {"MainHeight", 300}, {"MainLeft", 0}, {"MainTop", 500}},
             QSize(600, 300), 0, {}},
            {"unknown edges", {{"MainWidth", 600}, {"MainHeight", 300}, {"MainLeft", -1}, {"MainTop", -1}},
             QSize(600, 300), {}, {}},
            {"no height", {{"MainWidth", 600}, {"MainLeft", 5}, {"MainTop", 5}}, QSize(600, 193), 5, 5},
            {"height alone", {{"MainHeight", 300}, {"MainLeft", 5}}, {}, {}, {}},
            {"larger than the screen", {{"MainWidth", 3000}, {"MainHeight", 2000}, {"MainLeft", 0}, {"MainTop", 0}},
             QSize(1000, 800), {}, {}},
            {"left of the screen", {{"MainWidth", 600}, {"MainHeight", 300}, {"MainLeft", -700}, {"MainTop", 10}},
             QSize(600, 300), {}, 10},
        };
        for (const Case& c : cases) {
            TempDir dir;
            SettingsStore settings(dir.File("q.conf"));
            for (const auto& [name, value] : c.stored)
                settings.WriteNumber(name, static_cast<std::uint32_t>(value));
            const ui::StoredPlacement placement = ui::ReadPlacement(settings, screen, 3);
            // An empty optional equals only another empty one, so these checks cover dropped
            // values as well as kept ones.
            QVERIFY2(placement.size == c.size, c.what);
            QVERIFY2(placement.left == c.left, c.what);
            QVERIFY2(placement.top == c.top, c.what);
        }
    }

    // Two screens side by side: a place on the second is kept, one on a screen gone is not.
    void restoredOnAVisibleScreen()
    {
        // The second screen is shorter than the first, so a point can lie within their common
        // bounds and still be on neither.
        const std::vector<QRect> two{QRect(0, 0, 1000, 800), QRect(1000, 0, 1000, 600)};
        struct Case {
            int left, top;
            bool kept;
        };
        // With a window of 300 by 90, the first place ends at 1500 and 190, inside the second
        // screen. The next starts at 700, below that screen's 600 lines, and the last lies right
        // of both.
        for (const Case& c : {Case{1200, 100, true}, Case{1200, 700, false}, Case{2500, 100, false}}) {
            TempDir dir;
            SettingsStore settings(dir.File("q.conf"));
            for (const auto& [name, value] : {std::pair{"MainWidth", 300}, std::pair{"MainHeight", 90},
                                              std::pair{"MainLeft", c.left}, std::pair{"MainTop", c.top}})
                settings.WriteNumber(name, static_cast<std::uint32_t>(value));
            const ui::StoredPlacement placement = ui::ReadPlacement(settings, two, 3);
            // A place counts as kept only when both coordinates come back; losing either one is
            // enough for the other cases.
            QCOMPARE(placement.left.has_value() && placement.top.has_value(), c.kept);
        }
    }

    // A real window: what it stores as it ends is what the next one shows.
    void roundTripThroughTheWindow()
    {
        {
            TestWindow first;
            first->ShowFirstTime();
            first->resize(720, 380);
            first->List()->setColumnWidth(0, 333);
            first->EndProgram();
        }
        QCOMPARE(TheApp().Settings().ReadNumber("MainColWidth0"), std::optional<std::uint32_t>(333));
        const auto width = TheApp().Settings().ReadNumber("MainWidth");
        QCOMPARE(width, std::optional<std::uint32_t>(720)); // inside the frame

        // Built directly over the program's settings, the same ones the first window wrote to.
        auto second = std::make_unique<ui::MainWindow>(TheApp().Settings(), TheApp().Paused());
        second->ShowFirstTime();
        QCOMPARE(second->List()->columnWidth(0), 333);
        QCOMPARE(second->size(), QSize(720, 380));
        QVERIFY(second->windowTitle().startsWith("Quillet v"));
        // Ending while minimised must leave the stored width at 720, as the last check confirms.
        second->showMinimized();
        second->EndProgram();
        QCOMPARE(TheApp().Settings().ReadNumber("MainWidth"), width);
    }
};

} // namespace quillet::test

QUILLET_UI_TEST_MAIN(quillet::test::WindowPlacementTest)
#include "test_windowplacement.moc"
