// SPDX-License-Identifier: GPL-3.0-or-later
// The list of sets: the model over the session's rows, the progress bars and their painting.
#include "support/tempdir.h"
#include "uitest.h"
#include "ui/listmodel.h"
#include "ui/progressdelegate.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTreeView>

#include <cstdio>
#include <map>
#include <set>

namespace quillet::test {

// Drives a real window through a TestWindow and checks what its list shows: the header and cell
// texts, the bars as they are painted, and the signals the model sends during a pass. The painting
// tests add rows, set their progress, then let PaintedBars render the viewport and compare what
// the delegate reported. The last test runs Go on two checksum lists on disk, with a model tester
// and signal spies attached before the pass so that they see its first insertion.
class WindowListTest : public QObject {
    Q_OBJECT

    // Paints the window once and returns, per painted row, the bar's value.
    static std::map<int, int> PaintedBars(TestWindow& w, std::map<int, QRect>* rects = nullptr)
    {
        std::map<int, int> bars;
        // A row painted twice overwrites its entry, so the last value wins. The rectangles are
        // added to the caller's map without clearing it first.
        w->Delegate()->SetBarObserver([&](int row, const QRect& rect, int value) {
            bars[row] = value;
            if (rects)
                (*rects)[row] = rect;
        });
        // grab() renders the viewport before it returns, so the observer has run for the visible
        // rows by then.
        w->List()->viewport()->grab();
        // The observer holds references to the local map and the caller's rectangles. Left in
        // place, it would write through dangling references at the next repaint.
        w->Delegate()->SetBarObserver({});
        return bars;
    }

private slots:
    void headersAndCells()
    {
        TestWindow w;
        w.AddRow("movie.par2", "Verifying", StatusPending);
        w.List().SetProgress(0, "45.3");
        const QAbstractItemModel* model = w->List()->model();
        QCOMPARE(model->columnCount(), 3);
        const QStringList headers = {"PAR file", "Status", "Progress"};
        for (int column = 0; column < 3; ++column)
            QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), headers[column]);
        QCOMPARE(model->index(0, 0).data().toString(), QString("movie.par2"));
        QCOMPARE(model->index(0, 1).data().toString(), QString("Verifying"));
        QCOMPARE(model->index(0, 2).data().toString(), QString("45.3"));
        QCOMPARE(w->List()->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(w->List()->selectionMode(), QAbstractItemView::ExtendedSelection);
    }

    void barValuesAreClamped()
    {
        struct Case {
            const char* progress;
            int bar;
        };
        // Values above 100 stop at 100, empty text counts as 0, and a fraction is cut rather than
        // rounded: 99.99 gives 99, so the bar is not full before the end.
        const Case cases[] = {{"100", 100}, {"150", 100}, {"", 0}, {"45.3", 45}, {"0", 0}, {"99.99", 99}};
        TestWindow w;
        w->resize(640, 400);
        w->show();
        for (const Case& c : cases) {
            // The progress text is part of the name, which gives each case a name of its own. The
            // checks below use the case's index as its row, so rows must stay in the order they
            // were added.
            const int row = w.AddRow(std::string("set") + c.progress + ".par2", "Repairing", StatusPending);
            w.List().SetProgress(row, c.progress);
        }
        const auto bars = PaintedBars(w);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            // Looked up before at(), which would throw for a row that was not painted instead of
            // naming the case.
            QVERIFY2(bars.count(static_cast<int>(i)), cases[i].progress);
            QCOMPARE(bars.at(static_cast<int>(i)), cases[i].bar);
        }
    }

    void barsFollowScrolling()
    {
        TestWindow w;
        w->resize(640, 300);
        w->show();
        for (int i = 0; i < 300; ++i) {
            const int row = w.AddRow("set" + std::to_string(i) + ".par2", "Verifying", StatusPending);
            // The remainder keeps the values within 0 to 100, so clamping plays no part here; row
            // 299 gets 97.
            w.List().SetProgress(row, std::to_string(i % 101));
        }
        std::map<int, QRect> rects;
        auto bars = PaintedBars(w, &rects);
        QVERIFY(!bars.empty());
        QVERIFY(bars.count(0));
        QVERIFY2(bars.size() < 100, "only the visible rows get a bar");
        w->List()->scrollToBottom();
        // Rows from the first painting would otherwise stay in the map and be compared with cells
        // that have since scrolled away.
        rects.clear();
        bars = PaintedBars(w, &rects);
        QVERIFY(bars.count(299));
        QVERIFY(!bars.count(0));
        QCOMPARE(bars.at(299), 299 % 101);
        // Each bar sits in its own row's progress cell.
        for (const auto& [row, rect] : rects) {
            const QRect cell = w->List()->visualRect(w->List()->model()->index(row, 2));
            QVERIFY(cell.contains(rect));
            // The bar may lose at most two pixels of its cell's height.
            QVERIFY(rect.height() >= cell.height() - 2);
        }
    }

    // Rows found, changed and removed by a real pass reach the model in an order Qt accepts.
    void notificationsUnderAPass()
    {
        TempDir dir;
        const std::string monitor = dir.Path() + "dl";
        std::filesystem::create_directories(monitor);
        // Two checksum lists: one whose file is right, one whose file is not.
        WriteFile(monitor + "/a.bin", "alpha");
        WriteFile(monitor + "/b.bin", "beta?");
        WriteFile(monitor + "/good.sfv", "a.bin D0E0396A\r\n");
        WriteFile(monitor + "/bad.sfv", "b.bin 00000000\r\n");

        TestWindow w;
        TheApp().Settings().SetDoneScan("Do Nothing");
        TheApp().Settings().SetAskVerifyOnly(false);
        // In this mode a broken model rule is reported as a test failure when the offending signal
        // arrives.
        QAbstractItemModelTester tester(w->List()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(w->List()->model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(w->List()->model(), &QAbstractItemModel::dataChanged);
        QSignalSpy removed(w->List()->model(), &QAbstractItemModel::rowsRemoved);
        w->ShowFirstTime();
        w->List()->setFocus();
        auto* box = w->findChild<QComboBox*>("monitorDirBox");
        QVERIFY(box);
        box->setEditText(QString::fromStdString(monitor));
        w->Go();
        QTRY_VERIFY_WITH_TIMEOUT(w->GetSession().PassOver(), 30000);

        // The spy counts signals, not rows: each of the two sets must be inserted by itself.
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(w.List().Count(), 2);
        // A sorted set makes the check independent of the order in which the scan finds the two
        // lists.
        std::set<std::string> statuses;
        for (int row = 0; row < 2; ++row)
            statuses.insert(w.List().Key(row) + ": " + w.List().Status(row));
        QCOMPARE(statuses, (std::set<std::string>{"bad.sfv: Failed Verification", "good.sfv: Done"}));
        std::set<int> changedColumns;
        for (const auto& call : changed)
            changedColumns.insert(call.at(0).value<QModelIndex>().column());
        QVERIFY(changedColumns.count(1));
        QVERIFY(changedColumns.count(2));

        // Both rows are selected, yet only the one that ended "Done" may go.
        w.Select({0, 1});
        w->RemoveDone();
        QCOMPARE(removed.count(), 1);
        QCOMPARE(w.Keys(), std::vector<std::string>{"bad.sfv"});
    }
};

} // namespace quillet::test

QUILLET_UI_TEST_MAIN(quillet::test::WindowListTest)
#include "test_windowlist.moc"
