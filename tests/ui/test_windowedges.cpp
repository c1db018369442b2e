// SPDX-License-Identifier: GPL-3.0-or-later
// The window's smaller manners: what it says at start, asking before a running pass is ended, the
// keyboard, failures to open something, sorting and wrapping.
#include "platform/settingsfile.h"
#include "uitest.h"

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
};

} // namespace quillet::test

QUILLET_UI_TEST_MAIN(quillet::test::WindowEdgesTest)
#include "test_windowedges.moc"
